// ObjRpcServer: the serving side of the object RPC the host speaks on the
// legacy protocol (Go's net/rpc with its gob codec).
//
// Methods are registered by service and method name; a call names them as
// "Service.Method", carries one argument and gets one reply or an error
// text. Handlers are type-erased over GobValues; Register<Arg, Reply> binds
// record structs (see gob_record.h) instead.
//
// Serve runs one connection: it reads calls one after another and runs each
// on a worker thread not busy with another call, so that calls on one
// connection overlap as they do with net/rpc; replies go out whole, one at
// a time, in the order the calls finish. A call of an unknown service or
// method gets net/rpc's error text. A stream that cannot be decoded ends the
// connection.
//
// Thread-safe: methods may be registered while connections are served, and
// one server may serve several connections at once.
#ifndef ZV_OBJRPC_RPC_SERVER_H_
#define ZV_OBJRPC_RPC_SERVER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/byte_stream.h"
#include "base/status.h"
#include "objrpc/gob_record.h"
#include "objrpc/gob_type.h"
#include "objrpc/gob_value.h"

namespace zv::objrpc {

class ObjRpcServer {
 public:
  // Fills `reply` (a value of the method's reply type) or fails; the
  // failure's message becomes the call's error text.
  using Handler = std::function<Status(const GobValue& arg, GobValue* reply)>;

  struct Method {
    const GobType* arg_type;
    const GobType* reply_type;
    Handler handler;
  };

  ObjRpcServer() = default;
  ObjRpcServer(const ObjRpcServer&) = delete;
  ObjRpcServer& operator=(const ObjRpcServer&) = delete;

  // Fails when the service already has a method of that name, or a name is
  // empty or the service name contains a dot.
  Status RegisterMethod(const std::string& service, const std::string& method,
                        Method m);

  template <typename Arg, typename Reply>
  Status Register(const std::string& service, const std::string& method,
                  std::function<Status(const Arg&, Reply*)> fn) {
    Method m{GobTypeOf<Arg>(), GobTypeOf<Reply>(),
             [fn = std::move(fn)](const GobValue& arg, GobValue* reply) {
               Result<Arg> a = FromGob<Arg>(arg);
               if (!a.ok()) return a.status();
               Reply r{};
               ZV_RETURN_IF_ERROR(fn(*a, &r));
               *reply = ToGob(r);
               return Status::Ok();
             }};
    return RegisterMethod(service, method, std::move(m));
  }

  // True when some method is registered under `service`.
  bool HasService(const std::string& service) const;

  // Serves `stream` until the peer closes it (success) or sends something
  // that cannot be read (that failure), waits for the calls still running,
  // and closes the stream.
  Status Serve(ByteStream& stream);

 private:
  class Connection;

  // Finds the method for "Service.Method", or fails with net/rpc's text.
  Result<Method> Lookup(const std::string& service_method) const;

  mutable std::mutex mu_;  // guards services_
  std::map<std::string, std::map<std::string, Method>> services_;
};

}  // namespace zv::objrpc

#endif  // ZV_OBJRPC_RPC_SERVER_H_
