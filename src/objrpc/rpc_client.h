// ObjRpcClient: the calling side of the object RPC (Go's net/rpc with its
// gob codec).
//
// Call sends "Service.Method" with one argument and waits for the reply.
// Several threads may call at once; the calls share the connection, and a
// reader thread of the client's own hands each reply to its caller. A call
// the server answers with an error text fails with that text. When the
// connection breaks, calls waiting fail with the reason ("unexpected EOF"
// when the peer just closed it) and calls made later with
// "connection is shut down".
#ifndef ZV_OBJRPC_RPC_CLIENT_H_
#define ZV_OBJRPC_RPC_CLIENT_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/byte_stream.h"
#include "base/status.h"
#include "objrpc/gob_decoder.h"
#include "objrpc/gob_encoder.h"
#include "objrpc/gob_record.h"

namespace zv::objrpc {

inline constexpr const char* kRpcShutdownText = "connection is shut down";

class ObjRpcClient {
 public:
  explicit ObjRpcClient(std::shared_ptr<ByteStream> stream);
  // Closes the connection and joins the reader thread. No call may still
  // be running.
  ~ObjRpcClient();
  ObjRpcClient(const ObjRpcClient&) = delete;
  ObjRpcClient& operator=(const ObjRpcClient&) = delete;

  // Sends `arg` of `arg_type` and stores the reply, decoded as `reply_type`,
  // in `reply`.
  Status Call(const std::string& service_method, const GobType* arg_type,
              const GobValue& arg, const GobType* reply_type, GobValue* reply);

  template <typename Arg, typename Reply>
  Status Call(const std::string& service_method, const Arg& arg, Reply* reply) {
    GobValue raw;
    ZV_RETURN_IF_ERROR(Call(service_method, GobTypeOf<Arg>(), ToGob(arg),
                            GobTypeOf<Reply>(), &raw));
    Result<Reply> r = FromGob<Reply>(raw);
    if (!r.ok()) return r.status();
    *reply = std::move(*r);
    return Status::Ok();
  }

  // Closes the connection; calls in flight fail. Idempotent.
  void Close();

 private:
  struct Pending {
    const GobType* reply_type;
    bool done = false;
    Status status;
    GobValue reply;
  };

  void ReadReplies();
  void FailAll(const Status& status);

  std::shared_ptr<ByteStream> stream_;
  GobDecoder decoder_;  // used by the reader thread only

  std::mutex write_mu_;  // guards encoder_, next_seq_ and writes to stream_
  GobEncoder encoder_;
  uint64_t next_seq_ = 0;

  std::mutex mu_;  // guards pending_ and shutdown_
  std::condition_variable cv_;
  std::map<uint64_t, Pending*> pending_;
  Status shutdown_;  // set once the connection is unusable

  std::thread reader_;  // owned; joined by the destructor
};

}  // namespace zv::objrpc

#endif  // ZV_OBJRPC_RPC_CLIENT_H_
