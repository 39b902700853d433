/*
 * Adapts a ResourceProvider to the legacy object RPC: RegisterRPC binds each operation name to a
 * lambda that calls the method of the same name on this object. Such a method unpacks the wire
 * arguments, calls the provider and packs the result into a wire reply, with failures folded into
 * the reply by BasicError. Small templates do the shared packing for validation, state and diff
 * results. Input is the one operation that also calls back to the host, through a connection
 * dialled for that call alone. The registered lambdas hold a bare this, so the object has to
 * outlive the server's use of them.
 */
#include "plugin/legacy/resource_provider_server.h"

#include "base/wire_text.h"
#include "logging/plain.h"
#include "objrpc/rpc_client.h"

namespace zv::plugin {

using namespace objrpc;  // the codec and the RPC

// An empty optional is what tells the host that the operation succeeded. For a failed status only
// the message crosses, passed through WireText first, so anything else the status holds is lost to
// the host.
objrpc::OptError BasicError(const Status& status) {
  if (status.ok()) return std::nullopt;
  return WireBasicError{WireText(status.message())};
}

namespace {

// The host's input service, reached over a dialled brokered connection.
class UIInputProxy : public zorvane::UIInput {
 public:
  // Keeps a reference, not a copy, so the client has to outlive the proxy.
  explicit UIInputProxy(ObjRpcClient& client) : client_(client) {}

  Result<std::string> Input(const zorvane::InputOpts& opts) override {
    WireUIInputInputResponse reply;
    // Two kinds of failure are told apart here: the call itself failing returns its status at
    // once, while an error reported by the input service arrives inside a successful reply and is
    // turned back into a Status below.
    ZV_RETURN_IF_ERROR(client_.Call("Plugin.Input", opts, &reply));
    if (reply.Error) return Status::Error(reply.Error->Message);
    return reply.Value;
  }

 private:
  ObjRpcClient& client_;
};

// The instance a call is about; an absent one reads as an empty one.
template <typename Args>
zorvane::InstanceInfo InfoOf(const Args& args) {
  // Returns by value, because the fallback is a temporary that a reference would outlive.
  return args.Info.value_or(zorvane::InstanceInfo{});
}

// Works with any reply that has Warnings and Errors lists, and appends to them in the order the
// provider gave.
template <typename Reply>
void ValidationToWire(const zorvane::ValidateResult& result, Reply* reply) {
  for (const std::string& w : result.warnings) reply->Warnings.push_back(WireText(w));
  // Each entry in errors has to be a failed status: BasicError gives an empty optional for an ok
  // one, and the dereference needs a value.
  for (const Status& e : result.errors) reply->Errors.push_back(*BasicError(e));
}

// The legacy replies that carry a state have no field for warnings, so a
// hook's warnings go to the plugin log, which the host relays.
template <typename Reply>
Reply StateReply(const zorvane::StateResult& result) {
  for (const std::string& warning : result.warnings) logging::PlainLog("[WARN] " + warning);
  Reply reply;
  // The state is copied even when the status is a failure, so a state the provider returns along
  // with an error still reaches the host.
  reply.State = result.state;
  reply.Error = BasicError(result.status);
  return reply;
}

// As with StateReply, the diff and the error are filled independently, and one does not suppress
// the other.
template <typename Reply>
Reply DiffReply(const zorvane::DiffResult& result) {
  Reply reply;
  reply.Diff = result.diff;
  reply.Error = BasicError(result.status);
  return reply;
}

// Registers a call whose handler cannot fail at the RPC level.
template <typename Arg, typename Reply, typename Fn>
Status Add(ObjRpcServer& server, const std::string& service, const char* method, Fn fn) {
  // The lambda holds its own copy of fn, since it runs long after Add has returned. It reports Ok
  // whatever the provider said: if Apply fails with "denied", the RPC succeeds and the message
  // travels in the reply's Error.
  return server.Register<Arg, Reply>(service, method, [fn](const Arg& arg, Reply* reply) {
    *reply = fn(arg);
    return Status::Ok();
  });
}

// Registers a call that takes nothing (Go sends a nil interface).
template <typename Reply, typename Fn>
Status AddNoArg(ObjRpcServer& server, const std::string& service, const char* method, Fn fn) {
  // The method record is built by hand because there is no argument type to decode into. The
  // incoming value is ignored and the reply is converted with ToGob here.
  ObjRpcServer::Method m{NothingArgType(), GobTypeOf<Reply>(),
                         [fn](const GobValue&, GobValue* reply) {
                           *reply = ToGob(fn());
                           return Status::Ok();
                         }};
  return server.RegisterMethod(service, method, std::move(m));
}

}  // namespace

// Registers the calls one by one and returns the first failure, leaving the later ones
// unregistered. The method strings are the names the host calls, so changing one breaks that call
// even though the C++ still compiles.
Status ResourceProviderServer::RegisterRPC(ObjRpcServer& server, const std::string& name) {
  ZV_RETURN_IF_ERROR(AddNoArg<WireResourceProviderStopResponse>(server, name, "Stop",
                                                                [this] { return Stop(); }));
  // The extra parentheses keep the comma between the template arguments from being read by the
  // preprocessor as a separator of macro arguments.
  ZV_RETURN_IF_ERROR((Add<WireResourceProviderGetSchemaArgs, WireResourceProviderGetSchemaResponse>(
      server, name, "GetSchema", [this](const auto& a) { return GetSchema(a); })));
  ZV_RETURN_IF_ERROR((Add<WireResourceProviderInputArgs, WireResourceProviderInputResponse>(
      server, name, "Input", [this](const auto& a) { return Input(a); })));
  ZV_RETURN_IF_ERROR((Add<WireResourceProviderValidateArgs, WireResourceProviderValidateResponse>(
      server, name, "Validate", [this](const auto& a) { return Validate(a); })));
  ZV_RETURN_IF_ERROR((Add<WireResourceProviderValidateResourceArgs,
                          WireResourceProviderValidateResourceResponse>(
      server, name, "ValidateResource", [this](const auto& a) { return ValidateResource(a); })));
  // The argument is the configuration pointer itself, with no Args record around it as in the
  // neighbouring calls.
  ZV_RETURN_IF_ERROR((Add<ConfigPtr, WireResourceProviderConfigureResponse>(
      server, name, "Configure", [this](const auto& a) { return Configure(a); })));
  ZV_RETURN_IF_ERROR((Add<WireResourceProviderApplyArgs, WireResourceProviderApplyResponse>(
      server, name, "Apply", [this](const auto& a) { return Apply(a); })));
  ZV_RETURN_IF_ERROR((Add<WireResourceProviderDiffArgs, WireResourceProviderDiffResponse>(
      server, name, "Diff", [this](const auto& a) { return Diff(a); })));
  ZV_RETURN_IF_ERROR((Add<WireResourceProviderRefreshArgs, WireResourceProviderRefreshResponse>(
      server, name, "Refresh", [this](const auto& a) { return Refresh(a); })));
  ZV_RETURN_IF_ERROR(
      (Add<WireResourceProviderImportStateArgs, WireResourceProviderImportStateResponse>(
          server, name, "ImportState", [this](const auto& a) { return ImportState(a); })));
  ZV_RETURN_IF_ERROR(AddNoArg<std::vector<zorvane::ResourceType>>(server, name, "Resources",
                                                                  [this] { return Resources(); }));
  // Uses the same wire types as ValidateResource, so only the method name and the lambda decide
  // which check runs.
  ZV_RETURN_IF_ERROR((Add<WireResourceProviderValidateResourceArgs,
                          WireResourceProviderValidateResourceResponse>(
      server, name, "ValidateDataSource",
      [this](const auto& a) { return ValidateDataSource(a); })));
  ZV_RETURN_IF_ERROR(
      (Add<WireResourceProviderReadDataDiffArgs, WireResourceProviderReadDataDiffResponse>(
          server, name, "ReadDataDiff", [this](const auto& a) { return ReadDataDiff(a); })));
  ZV_RETURN_IF_ERROR(
      (Add<WireResourceProviderReadDataApplyArgs, WireResourceProviderReadDataApplyResponse>(
          server, name, "ReadDataApply", [this](const auto& a) { return ReadDataApply(a); })));
  return AddNoArg<std::vector<zorvane::DataSource>>(server, name, "DataSources",
                                                    [this] { return DataSources(); });
}

WireResourceProviderStopResponse ResourceProviderServer::Stop() {
  return WireResourceProviderStopResponse{BasicError(provider_->Stop())};
}

WireResourceProviderGetSchemaResponse ResourceProviderServer::GetSchema(
    const WireResourceProviderGetSchemaArgs& args) {
  // A missing request becomes a default one, so the provider is always handed a request object.
  zorvane::SchemaResult result =
      provider_->GetSchema(args.Req.value_or(zorvane::ProviderSchemaRequest{}));
  return WireResourceProviderGetSchemaResponse{result.schema, BasicError(result.status)};
}

WireResourceProviderInputResponse ResourceProviderServer::Input(
    const WireResourceProviderInputArgs& args) {
  Result<std::shared_ptr<braidel::Stream>> stream = broker_->Dial(args.InputId);
  // A failed dial is reported like a provider error, in the reply with a null config, and the
  // provider is not called.
  if (!stream.ok()) return WireResourceProviderInputResponse{nullptr, BasicError(stream.status())};
  ObjRpcClient client(std::move(stream).value());  // closed when the call ends
  // Declared after the client, so it is destroyed first and its reference stays valid. Both are
  // locals, so the provider must not keep the pointer it gets below once its Input has returned.
  UIInputProxy input(client);
  zorvane::ConfigResult result = provider_->Input(&input, args.Config);
  return WireResourceProviderInputResponse{result.config, BasicError(result.status)};
}

WireResourceProviderValidateResponse ResourceProviderServer::Validate(
    const WireResourceProviderValidateArgs& args) {
  WireResourceProviderValidateResponse reply;
  ValidationToWire(provider_->Validate(args.Config), &reply);
  return reply;
}

WireResourceProviderValidateResourceResponse ResourceProviderServer::ValidateResource(
    const WireResourceProviderValidateResourceArgs& args) {
  WireResourceProviderValidateResourceResponse reply;
  ValidationToWire(provider_->ValidateResource(args.Type, args.Config), &reply);
  return reply;
}

// A null pointer is replaced by an empty ResourceConfig, so the provider's Configure receives an
// object in either case.
WireResourceProviderConfigureResponse ResourceProviderServer::Configure(
    const std::shared_ptr<zorvane::ResourceConfig>& config) {
  // The configuration is sent as a record itself, so there always is one.
  return WireResourceProviderConfigureResponse{BasicError(
      provider_->Configure(config ? config : std::make_shared<zorvane::ResourceConfig>()))};
}

WireResourceProviderApplyResponse ResourceProviderServer::Apply(
    const WireResourceProviderApplyArgs& args) {
  // Only Info gets a default when absent; State and Diff are handed on exactly as they were
  // decoded.
  return StateReply<WireResourceProviderApplyResponse>(
      provider_->Apply(InfoOf(args), args.State, args.Diff));
}

WireResourceProviderDiffResponse ResourceProviderServer::Diff(
    const WireResourceProviderDiffArgs& args) {
  return DiffReply<WireResourceProviderDiffResponse>(
      provider_->Diff(InfoOf(args), args.State, args.Config));
}

WireResourceProviderRefreshResponse ResourceProviderServer::Refresh(
    const WireResourceProviderRefreshArgs& args) {
  return StateReply<WireResourceProviderRefreshResponse>(
      provider_->Refresh(InfoOf(args), args.State));
}

WireResourceProviderImportStateResponse ResourceProviderServer::ImportState(
    const WireResourceProviderImportStateArgs& args) {
  // Kept in a named variable because two of its fields are used: the states are moved out, which
  // leaves the status intact for the next argument.
  zorvane::ImportResult result = provider_->ImportState(InfoOf(args), args.Id);
  return WireResourceProviderImportStateResponse{std::move(result.states),
                                                 BasicError(result.status)};
}

// The list is the whole reply, with no Error field, so this call has no way to report a failure.
// DataSources works the same way.
std::vector<zorvane::ResourceType> ResourceProviderServer::Resources() {
  return provider_->Resources();
}

WireResourceProviderValidateResourceResponse ResourceProviderServer::ValidateDataSource(
    const WireResourceProviderValidateResourceArgs& args) {
  WireResourceProviderValidateResourceResponse reply;
  ValidationToWire(provider_->ValidateDataSource(args.Type, args.Config), &reply);
  return reply;
}

// Unlike Diff, no prior state is passed: the provider works from the instance info and the
// configuration alone.
WireResourceProviderReadDataDiffResponse ResourceProviderServer::ReadDataDiff(
    const WireResourceProviderReadDataDiffArgs& args) {
  return DiffReply<WireResourceProviderReadDataDiffResponse>(
      provider_->ReadDataDiff(InfoOf(args), args.Config));
}

WireResourceProviderReadDataApplyResponse ResourceProviderServer::ReadDataApply(
    const WireResourceProviderReadDataApplyArgs& args) {
  return StateReply<WireResourceProviderReadDataApplyResponse>(
      provider_->ReadDataApply(InfoOf(args), args.Diff));
}

std::vector<zorvane::DataSource> ResourceProviderServer::DataSources() {
  return provider_->DataSources();
}

Result<std::shared_ptr<pellix::RPCObject>> NewResourceProviderServer(
    pellix::MuxBroker* broker, std::shared_ptr<zorvane::ResourceProvider> provider) {
  // The calls dereference provider_ without checking it, so a null provider, such as a factory may
  // return, is turned away here before an object exists.
  if (!provider) return Status::Error("no provider to serve");
  return std::shared_ptr<pellix::RPCObject>(
      std::make_shared<ResourceProviderServer>(broker, std::move(provider)));
}

}  // namespace zv::plugin
