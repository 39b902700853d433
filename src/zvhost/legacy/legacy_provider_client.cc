// The host's proxy of the legacy provider service.
#include "objrpc/records.h"
#include "pellix/rpc_service.h"
#include "plugin/legacy/legacy_calls.h"
#include "zvhost/legacy/legacy_connection.h"

namespace zv::zvhost {
namespace {

using namespace objrpc;  // the codec and the RPC
using namespace plugin;  // the records of the provider service

// A null error is success. Only the message is carried over into the Status.
Status FromBasic(const OptError& error) {
  return error ? Status::Error(error->Message) : Status::Ok();
}

// The host's input service, served for the plugin during one Input call.
class UIInputServer : public pellix::RPCService {
 public:
  // Shares ownership of the input, so it outlives the call that started the serving.
  explicit UIInputServer(std::shared_ptr<zorvane::UIInput> input) : input_(std::move(input)) {}
  // The service name comes from the caller; only the method name "Input" is fixed here.
  Status RegisterRPC(ObjRpcServer& server, const std::string& name) override {
    return server.Register<zorvane::InputOpts, WireUIInputInputResponse>(
        name, "Input", [this](const zorvane::InputOpts& opts, WireUIInputInputResponse* reply) {
          Result<std::string> value = input_->Input(opts);
          if (value.ok()) {
            reply->Value = *value;
          } else {
            // A failed input travels inside the reply, and the handler itself still returns Ok.
            // The plugin can thus tell an input that failed from a call that failed.
            reply->Error = WireBasicError{value.status().message()};
          }
          return Status::Ok();
        });
  }

 private:
  std::shared_ptr<zorvane::UIInput> input_;
};

// Failures come from two layers: the call itself, whose status is checked first, and the error the
// plugin puts in its reply, which is read only after the call succeeded. The private helpers at
// the end hold this pattern for the replies that share a shape.
class LegacyProviderClient : public zorvane::ResourceProvider {
 public:
  LegacyProviderClient(std::shared_ptr<ObjRpcClient> client, pellix::MuxBroker* broker,
                       std::shared_ptr<zorvane::UIInput> input)
      : client_(std::move(client)), broker_(broker), input_(std::move(input)) {}

  // A null state or diff is put into the arguments as it is, unlike the configuration in
  // Configure.
  zorvane::StateResult Apply(const zorvane::InstanceInfo& info,
                             std::shared_ptr<zorvane::InstanceState> state,
                             std::shared_ptr<zorvane::InstanceDiff> diff) override {
    WireResourceProviderApplyArgs args{info, state, diff};
    WireResourceProviderApplyResponse reply;
    return StateCall("Plugin.Apply", args, &reply);
  }

  Status Configure(std::shared_ptr<zorvane::ResourceConfig> config) override {
    // Sent as a record itself, so an absent configuration goes as an empty one.
    if (!config) config = std::make_shared<zorvane::ResourceConfig>();
    WireResourceProviderConfigureResponse reply;
    ZV_RETURN_IF_ERROR(client_->Call("Plugin.Configure", config, &reply));
    return FromBasic(reply.Error);
  }

  std::vector<zorvane::DataSource> DataSources() override {
    std::vector<zorvane::DataSource> reply;
    // The interface has no room for a status here, so a failed call looks the same as a provider
    // without data sources.
    if (!NoArgCall("Plugin.DataSources", &reply).ok()) return {};
    return reply;
  }

  zorvane::DiffResult Diff(const zorvane::InstanceInfo& info,
                           std::shared_ptr<zorvane::InstanceState> state,
                           std::shared_ptr<zorvane::ResourceConfig> config) override {
    WireResourceProviderDiffArgs args{info, state, config};
    WireResourceProviderDiffResponse reply;
    return DiffCall("Plugin.Diff", args, &reply);
  }

  zorvane::SchemaResult GetSchema(const zorvane::ProviderSchemaRequest& request) override {
    WireResourceProviderGetSchemaArgs args{request};
    WireResourceProviderGetSchemaResponse reply;
    Status st = client_->Call("Plugin.GetSchema", args, &reply);
    // The reply is ignored when the call failed; only the call's status is reported.
    if (!st.ok()) return {nullptr, st};
    return {reply.Schema, FromBasic(reply.Error)};
  }

  zorvane::ImportResult ImportState(const zorvane::InstanceInfo& info,
                                    const std::string& id) override {
    WireResourceProviderImportStateArgs args{info, id};
    WireResourceProviderImportStateResponse reply;
    Status st = client_->Call("Plugin.ImportState", args, &reply);
    if (!st.ok()) return {{}, st};
    // The states are handed over even when the reply also carries an error.
    return {std::move(reply.State), FromBasic(reply.Error)};
  }

  // The plugin calls back while this call is still running: it gets a broker id in the arguments
  // and can reach the input service under that id. The service is therefore started before the
  // call is made; the other way round, the call would wait on a plugin that has nobody to talk to.
  zorvane::ConfigResult Input(zorvane::UIInput* /*unused: the connection's input serves*/,
                              std::shared_ptr<zorvane::ResourceConfig> config) override {
    // Checked before an id is taken, so without an input nothing is sent to the plugin.
    if (!input_) return {nullptr, Status::Error("no input available")};
    uint32_t id = broker_->NextId();
    auto server = std::make_shared<UIInputServer>(input_);
    // The lambda copies the broker pointer, the id and the shared server rather than capturing
    // this or locals by reference, since the spawned work may still run after this method has
    // returned.
    broker_->Spawn([b = broker_, id, server] { b->AcceptAndServe(id, server); });
    WireResourceProviderInputArgs args{id, config};
    WireResourceProviderInputResponse reply;
    Status st = client_->Call("Plugin.Input", args, &reply);
    if (!st.ok()) return {nullptr, st};
    return {reply.Config, FromBasic(reply.Error)};
  }

  zorvane::StateResult ReadDataApply(const zorvane::InstanceInfo& info,
                                     std::shared_ptr<zorvane::InstanceDiff> diff) override {
    WireResourceProviderReadDataApplyArgs args{info, diff};
    WireResourceProviderReadDataApplyResponse reply;
    return StateCall("Plugin.ReadDataApply", args, &reply);
  }

  zorvane::DiffResult ReadDataDiff(const zorvane::InstanceInfo& info,
                                   std::shared_ptr<zorvane::ResourceConfig> config) override {
    WireResourceProviderReadDataDiffArgs args{info, config};
    WireResourceProviderReadDataDiffResponse reply;
    return DiffCall("Plugin.ReadDataDiff", args, &reply);
  }

  zorvane::StateResult Refresh(const zorvane::InstanceInfo& info,
                               std::shared_ptr<zorvane::InstanceState> state) override {
    WireResourceProviderRefreshArgs args{info, state};
    WireResourceProviderRefreshResponse reply;
    return StateCall("Plugin.Refresh", args, &reply);
  }

  std::vector<zorvane::ResourceType> Resources() override {
    std::vector<zorvane::ResourceType> reply;
    if (!NoArgCall("Plugin.Resources", &reply).ok()) return {};
    return reply;
  }

  // Can fail in the call or through the reply's error; Ok means that both went through.
  Status Stop() override {
    WireResourceProviderStopResponse reply;
    ZV_RETURN_IF_ERROR(NoArgCall("Plugin.Stop", &reply));
    return FromBasic(reply.Error);
  }

  zorvane::ValidateResult Validate(std::shared_ptr<zorvane::ResourceConfig> config) override {
    WireResourceProviderValidateArgs args{config};
    WireResourceProviderValidateResponse reply;
    return ValidateCall("Plugin.Validate", args, &reply);
  }

  zorvane::ValidateResult ValidateDataSource(
      const std::string& type_name, std::shared_ptr<zorvane::ResourceConfig> config) override {
    // The record takes the configuration first and the type name second, the reverse of this
    // method's parameters.
    WireResourceProviderValidateResourceArgs args{config, type_name};
    WireResourceProviderValidateResourceResponse reply;
    return ValidateCall("Plugin.ValidateDataSource", args, &reply);
  }

  zorvane::ValidateResult ValidateResource(
      const std::string& type_name, std::shared_ptr<zorvane::ResourceConfig> config) override {
    // The same record types as for data sources; only the method name tells the plugin which kind
    // is meant.
    WireResourceProviderValidateResourceArgs args{config, type_name};
    WireResourceProviderValidateResourceResponse reply;
    return ValidateCall("Plugin.ValidateResource", args, &reply);
  }

 private:
  // For methods without parameters. The call is given explicit type descriptions and returns a raw
  // value, which is then decoded into Reply. *reply is assigned only after decoding succeeded, so
  // on any error the caller's object keeps its former content.
  template <typename Reply>
  Status NoArgCall(const char* method, Reply* reply) {
    GobValue raw;
    ZV_RETURN_IF_ERROR(
        client_->Call(method, NothingArgType(), NothingArg(), GobTypeOf<Reply>(), &raw));
    Result<Reply> r = FromGob<Reply>(raw);
    if (!r.ok()) return r.status();
    *reply = std::move(*r);
    return Status::Ok();
  }

  // Works for any reply with State and Error members. If the plugin returns both, both are passed
  // on: a state that comes with an error is not dropped, so callers must look at the status and
  // the state separately. A failed call gives a null state.
  template <typename Args, typename Reply>
  zorvane::StateResult StateCall(const char* method, const Args& args, Reply* reply) {
    Status st = client_->Call(method, args, reply);
    if (!st.ok()) return {nullptr, st};
    return {reply->State, FromBasic(reply->Error)};
  }

  // The counterpart of StateCall for replies with Diff and Error members, with the same rule that
  // a diff may come along with an error.
  template <typename Args, typename Reply>
  zorvane::DiffResult DiffCall(const char* method, const Args& args, Reply* reply) {
    Status st = client_->Call(method, args, reply);
    if (!st.ok()) return {nullptr, st};
    return {reply->Diff, FromBasic(reply->Error)};
  }

  // ValidateResult has no separate status, so a failed call becomes an entry in the error list; an
  // empty list thus means that the call went through and found no errors. For example, a reply
  // with one warning and two errors gives one warning and two statuses, while a failed call gives
  // no warnings and one status.
  template <typename Args, typename Reply>
  zorvane::ValidateResult ValidateCall(const char* method, const Args& args, Reply* reply) {
    zorvane::ValidateResult out;
    Status st = client_->Call(method, args, reply);
    if (!st.ok()) {
      out.errors.push_back(st);
      return out;
    }
    out.warnings = reply->Warnings;
    for (const auto& e : reply->Errors) out.errors.push_back(Status::Error(e.Message));
    return out;
  }

  std::shared_ptr<ObjRpcClient> client_;
  // Not owned; Input uses it to take an id and to serve under it.
  pellix::MuxBroker* broker_;
  std::shared_ptr<zorvane::UIInput> input_;
};

}  // namespace

// A null input is accepted: Input then fails with an error, and the other operations work as
// usual.
std::shared_ptr<zorvane::ResourceProvider> NewLegacyProviderClient(
    std::shared_ptr<ObjRpcClient> client, pellix::MuxBroker* broker,
    std::shared_ptr<zorvane::UIInput> input) {
  return std::make_shared<LegacyProviderClient>(std::move(client), broker, std::move(input));
}

}  // namespace zv::zvhost
