// RPCServer: the legacy ("netrpc") transport of protocol 4.
//
// Each accepted connection (after a TLS server handshake when TLS is on)
// carries one multiplexer session in which the plugin is the accepting
// side. The host opens, in this order: the control stream, on which the
// object RPC serves "Control" (Ping, Quit) and "Dispenser" (Dispense); a
// stream that receives the process's redirected standard output; one that
// receives its redirected standard error; and then brokered connections
// (see MuxBroker), on which dispensed plugin objects are served under
// "Plugin".
//
// "Control.Quit" raises the done signal, at most once; Serve then returns
// and the plugin server closes the listener. Destroying the server waits
// briefly for the host to hang up its connections, then closes what is
// left and joins every task.
#ifndef ZV_PELLIX_RPC_SERVER_H_
#define ZV_PELLIX_RPC_SERVER_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/byte_stream.h"
#include "braidel/session.h"
#include "pellix/server_protocol.h"
#include "pellix/task_group.h"

namespace zv::pellix {

class RPCServer : public ServerProtocol {
 public:
  explicit RPCServer(ServerProtocolParams params);
  ~RPCServer() override;

  std::string Config() const override { return ""; }
  // Binds the listener's socket.
  Status Init() override;
  // The accept loop: serves every connection in a task of its own until the
  // done signal is raised or accepting fails.
  void Serve(Listener* listener) override;

  // Serves one connection until its session ends.
  void ServeConn(std::unique_ptr<ByteStream> conn);

  // Raises the done signal, at most once.
  void Done();
  // Ends serving as Control.Quit does; the calls of a session end with it.
  void StopServing(std::chrono::milliseconds) override { Done(); }

  // How long destruction waits for the host to end its connections.
  static constexpr std::chrono::milliseconds kHangUpGrace{2000};

 private:
  class Connection;

  // The accepted descriptor as a ByteStream, through TLS when configured.
  Result<std::unique_ptr<ByteStream>> WrapAccepted(int fd);

  ServerProtocolParams params_;

  std::mutex mu_;  // guards done_, sessions_
  std::condition_variable sessions_cv_;  // a session left sessions_
  std::shared_ptr<DoneSignal> done_;  // cleared once raised
  std::set<std::shared_ptr<braidel::Session>> sessions_;

  TaskGroup connections_;
  // Wakes the accept loop once the done signal is raised; joined by the
  // destructor.
  std::thread waker_;
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_RPC_SERVER_H_
