/*
 * Matches streams to ids when the announcement and the local Accept can come in either order.
 * Whichever side is first creates the id's Pending slot; Run feeds arriving streams to Park, which
 * fills the slot, and Accept empties it and writes the acknowledgement that the peer's Dial is
 * reading for. Slots are guarded by one mutex and one condition variable, and Close ends the waits
 * before joining the tasks.
 */
#include "pellix/mux_broker.h"

#include "braidel/errors.h"
#include "logging/plain.h"
#include "objrpc/rpc_server.h"
#include "pellix/rpc_service.h"

namespace zv::pellix {

// Lowest byte first: id 258 (0x102) becomes the bytes 2, 1, 0, 0.
void PutId(uint32_t id, char out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((id >> (8 * i)) & 0xff);
}

uint32_t GetId(const char in[4]) {
  uint32_t id = 0;
  // The cast to unsigned char stops a byte of 0x80 or above from being sign-extended into the
  // higher bytes of the id.
  for (int i = 0; i < 4; ++i) id |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return id;
}

MuxBroker::MuxBroker(std::shared_ptr<braidel::Session> session, std::chrono::milliseconds timeout)
    : session_(std::move(session)), timeout_(timeout) {}

MuxBroker::~MuxBroker() { (void)Close(); }

// fetch_add returns the value before the addition, hence the + 1 that makes the first id 1.
uint32_t MuxBroker::NextId() { return next_id_.fetch_add(1) + 1; }

std::shared_ptr<MuxBroker::Pending> MuxBroker::GetOrCreateLocked(uint32_t id) {
  std::shared_ptr<Pending>& entry = streams_[id];
  if (!entry) entry = std::make_shared<Pending>();
  return entry;
}

void MuxBroker::RemoveLocked(uint32_t id, const std::shared_ptr<Pending>& entry) {
  auto it = streams_.find(id);
  // The entry is compared as well as the id: a waiter that times out late may find a newer slot
  // under its id, which must stay.
  if (it != streams_.end() && it->second == entry) streams_.erase(it);
}

void MuxBroker::Park(uint32_t id, std::shared_ptr<braidel::Stream> stream) {
  std::shared_ptr<Pending> entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    entry = GetOrCreateLocked(id);
    // A taken slot stays in the map until its time-out task removes it, so a repeated id is
    // refused in that interval too.
    if (entry->stream || entry->taken) {
      // The slot is already used: the newcomer is dropped.
      (void)stream->Close();
      return;
    }
    entry->stream = std::move(stream);
    cv_.notify_all();
  }
  tasks_.Spawn([this, id, entry] {
    std::shared_ptr<braidel::Stream> unclaimed;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // The wait also ends on closed_, so taken is tested again. If Accept has the stream, it is
      // left alone; otherwise it is moved out under the lock, where no Accept can still claim it,
      // and closed after unlocking.
      bool taken = cv_.wait_for(lock, timeout_, [&] { return entry->taken || closed_; }) &&
                   entry->taken;
      RemoveLocked(id, entry);
      if (!taken) unclaimed = std::move(entry->stream);
    }
    if (unclaimed) (void)unclaimed->Close();
  });
}

void MuxBroker::Run() {
  for (;;) {
    Result<std::shared_ptr<braidel::Stream>> stream = session_->Accept();
    if (!stream.ok()) return;
    char id_bytes[4];
    if (!ReadFull(**stream, id_bytes, sizeof id_bytes).ok()) {
      (void)(*stream)->Close();
      continue;
    }
    Park(GetId(id_bytes), std::move(stream).value());
  }
}

Result<std::shared_ptr<braidel::Stream>> MuxBroker::Accept(uint32_t id) {
  std::shared_ptr<braidel::Stream> stream;
  {
    std::unique_lock<std::mutex> lock(mu_);
    std::shared_ptr<Pending> entry = GetOrCreateLocked(id);
    bool arrived =
        cv_.wait_for(lock, timeout_, [&] { return entry->stream != nullptr || closed_; }) &&
        entry->stream != nullptr;
    if (!arrived) {
      RemoveLocked(id, entry);
      if (closed_) return braidel::ErrSessionShutdown();
      return Status::Error("timeout waiting for accept");
    }
    stream = std::move(entry->stream);
    entry->taken = true;
    // All ids share cv_, so waking a single waiter could miss the time-out task this is meant for.
    cv_.notify_all();
  }
  // The acknowledgement is written without mu_, so a slow write does not hold up other ids.
  char ack[4];
  PutId(id, ack);
  Status written = stream->Write(ack, sizeof ack);
  if (!written.ok()) {
    (void)stream->Close();
    return written;
  }
  return stream;
}

void MuxBroker::AcceptAndServe(uint32_t id, std::shared_ptr<RPCService> object) {
  Result<std::shared_ptr<braidel::Stream>> stream = Accept(id);
  if (!stream.ok()) {
    logging::PlainLogf("[ERR] plugin: plugin acceptAndServe error: %s",
                       stream.status().message().c_str());
    return;
  }
  objrpc::ObjRpcServer server;
  Status registered = object->RegisterRPC(server, "Plugin");
  if (!registered.ok()) {
    logging::PlainLogf("[ERR] plugin: plugin acceptAndServe error: %s",
                       registered.message().c_str());
    (void)(*stream)->Close();
    return;
  }
  // The peer sees the stream end as we do; there is no one else to tell.
  (void)server.Serve(**stream);
}

Result<std::shared_ptr<braidel::Stream>> MuxBroker::Dial(uint32_t id) {
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<braidel::Stream> stream, session_->Open());
  char bytes[4];
  PutId(id, bytes);
  Status st = stream->Write(bytes, sizeof bytes);
  // No time limit applies here: the read lasts until the peer acknowledges the id or the stream
  // ends, as when a peer running this broker drops an unclaimed stream.
  if (st.ok()) st = ReadFull(*stream, bytes, sizeof bytes);
  if (!st.ok()) {
    (void)stream->Close();
    return st;
  }
  uint32_t ack = GetId(bytes);
  if (ack != id) {
    (void)stream->Close();
    return Status::Error("bad ack: " + std::to_string(ack) + " (expected " + std::to_string(id) +
                         ")");
  }
  return stream;
}

Status MuxBroker::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  // The join comes last and outside mu_, because the time-out tasks need that mutex to finish.
  Status st = session_->Close();
  tasks_.JoinAll();
  return st;
}

}  // namespace zv::pellix
