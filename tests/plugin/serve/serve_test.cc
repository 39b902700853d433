// The plugin sets the entry-point Serve builds from its options.
#include <gtest/gtest.h>

#include <cstdlib>

#include "helper/plugin/grpc_provider.h"
#include "helper/schema/provider.h"
#include "plugin/serve.h"

namespace zv::plugin {
namespace {

// Checks which plugin names VersionedPluginsFor offers under protocol versions 4 and 5, and what
// it leaves in the ServeOpts it is given. Each test fills in the factories, builds the plugin
// sets, then inspects the sets and calls the factories still held in the options. That order
// matters, because GRPCProviderFunc may be empty until the sets are built. Counters and flags
// captured by the factory lambdas show when a provider is really made. Names reduces a set to its
// keys in iteration order, so expected lists must follow that order.
std::vector<std::string> Names(const pellix::PluginSet& set) {
  std::vector<std::string> out;
  for (const auto& [name, p] : set) out.push_back(name);
  return out;
}

// A legacy provider that is not a schema-level one.
class OtherProvider : public schema::Provider {};
// Implements the legacy interface directly instead of through schema::Provider, and that type
// difference is what the version 5 test depends on. The methods return empty results because the
// tests look only at the plugin sets built around it.
class PlainLegacyProvider : public zorvane::ResourceProvider {
 public:
  zorvane::StateResult Apply(const zorvane::InstanceInfo&, std::shared_ptr<zorvane::InstanceState>,
                             std::shared_ptr<zorvane::InstanceDiff>) override { return {}; }
  Status Configure(std::shared_ptr<zorvane::ResourceConfig>) override { return {}; }
  std::vector<zorvane::DataSource> DataSources() override { return {}; }
  zorvane::DiffResult Diff(const zorvane::InstanceInfo&, std::shared_ptr<zorvane::InstanceState>,
                           std::shared_ptr<zorvane::ResourceConfig>) override { return {}; }
  zorvane::SchemaResult GetSchema(const zorvane::ProviderSchemaRequest&) override { return {}; }
  zorvane::ImportResult ImportState(const zorvane::InstanceInfo&, const std::string&) override {
    return {};
  }
  zorvane::ConfigResult Input(zorvane::UIInput*, std::shared_ptr<zorvane::ResourceConfig>) override {
    return {};
  }
  zorvane::StateResult ReadDataApply(const zorvane::InstanceInfo&,
                                     std::shared_ptr<zorvane::InstanceDiff>) override { return {}; }
  zorvane::DiffResult ReadDataDiff(const zorvane::InstanceInfo&,
                                   std::shared_ptr<zorvane::ResourceConfig>) override { return {}; }
  zorvane::StateResult Refresh(const zorvane::InstanceInfo&,
                               std::shared_ptr<zorvane::InstanceState>) override { return {}; }
  std::vector<zorvane::ResourceType> Resources() override { return {}; }
  Status Stop() override { return {}; }
  zorvane::ValidateResult Validate(std::shared_ptr<zorvane::ResourceConfig>) override { return {}; }
  zorvane::ValidateResult ValidateDataSource(const std::string&,
                                             std::shared_ptr<zorvane::ResourceConfig>) override {
    return {};
  }
  zorvane::ValidateResult ValidateResource(const std::string&,
                                           std::shared_ptr<zorvane::ResourceConfig>) override {
    return {};
  }
};

TEST(ServeOpts, SchemaProviderIsOfferedOverBothVersions) {
  // Counts factory runs: 1 after the sets are built, still 1 after the protocol 5 server is
  // fetched, and 2 after one protocol 4 dispense.
  int calls = 0;
  ServeOpts opts;
  opts.ProviderFunc = [&]() -> std::shared_ptr<zorvane::ResourceProvider> {
    ++calls;
    return std::make_shared<OtherProvider>();
  };
  pellix::VersionedPlugins plugins = VersionedPluginsFor(opts);
  EXPECT_EQ(calls, 1);  // once, before the handshake
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(Names(plugins[4]), (std::vector<std::string>{"provider", "provisioner"}));
  EXPECT_EQ(Names(plugins[5]), (std::vector<std::string>{"provider"}));
  // The derived factory hands out one and the same server.
  ASSERT_TRUE(opts.GRPCProviderFunc);
  // Compares pointers, so a factory building a new server per call would fail here even if the
  // servers were alike.
  EXPECT_EQ(opts.GRPCProviderFunc(), opts.GRPCProviderFunc());
  // Fetching the server twice made no further provider, so it rests on the one created while the
  // sets were built.
  EXPECT_EQ(calls, 1);

  // Protocol 4: a fresh provider per dispense; "provisioner" answers like an
  // unknown name.
  auto* legacy = dynamic_cast<pellix::Plugin*>(plugins[4]["provider"].get());
  // Fatal on failure, since the next step calls through this pointer.
  ASSERT_NE(legacy, nullptr);
  (void)legacy->Server(nullptr);
  // The result of Server is dropped because only the count matters: dispensing ran ProviderFunc
  // again instead of reusing the first provider.
  EXPECT_EQ(calls, 2);
  auto* provisioner = dynamic_cast<pellix::Plugin*>(plugins[4]["provisioner"].get());
  auto dispensed = provisioner->Server(nullptr);
  ASSERT_FALSE(dispensed.ok());
  EXPECT_EQ(dispensed.status().message(), "unknown plugin type: provisioner");
}

TEST(ServeOpts, OtherLegacyProvidersGetNoVersionFive) {
  ServeOpts opts;
  opts.ProviderFunc = [] { return std::make_shared<PlainLegacyProvider>(); };
  pellix::VersionedPlugins plugins = VersionedPluginsFor(opts);
  // Version 5 must be absent altogether, not present with an empty set.
  EXPECT_EQ(plugins.count(5), 0u);
  EXPECT_EQ(Names(plugins[4]), (std::vector<std::string>{"provider", "provisioner"}));
}

TEST(ServeOpts, GivenGRPCFactoryIsUsedAsIs) {
  // Stays false only if building the sets never runs ProviderFunc. With a protocol 5 factory
  // supplied, no provider is needed up front to derive one.
  bool legacy_called = false;
  auto service = std::make_shared<zvplugin5::Provider::Service>();
  ServeOpts opts;
  opts.ProviderFunc = [&]() -> std::shared_ptr<zorvane::ResourceProvider> {
    legacy_called = true;
    return std::make_shared<OtherProvider>();
  };
  // Captures the shared pointer by value, so the factory keeps the service alive and returns the
  // same object on each call.
  opts.GRPCProviderFunc = [service] { return service; };
  pellix::VersionedPlugins plugins = VersionedPluginsFor(opts);
  EXPECT_FALSE(legacy_called);
  // The caller's factory must still be in the options, not replaced by a derived one.
  EXPECT_EQ(opts.GRPCProviderFunc(), service);
  EXPECT_EQ(Names(plugins[5]), (std::vector<std::string>{"provider"}));
}

// The environment is read once, when the plugin sets are built; every
// schema-level provider made afterwards carries the setting, and only the
// one behind protocol 5 is in protocol-5 mode.
TEST(ServeOpts, SchemaOptionsAreReadFromTheEnvironmentOnce) {
  // Runs both settings, since a single pass could succeed merely because the expected value is the
  // default. An empty string counts as off and "1" as on.
  for (const char* value : {"", "1"}) {
    SCOPED_TRACE(value);
    const bool want_panic = *value != '\0';
    setenv("ZV_SCHEMA_PANIC_ON_ERROR", value, 1);
    ServeOpts opts;
    opts.ProviderFunc = [] { return std::make_shared<OtherProvider>(); };
    (void)VersionedPluginsFor(opts);
    // Flips the variable to the opposite setting. In the first pass it goes from "" to "1" while
    // the expectation stays false, so any later read of the environment would fail the checks
    // below.
    setenv("ZV_SCHEMA_PANIC_ON_ERROR", want_panic ? "" : "1", 1);  // too late to matter

    // The factory returns the general service type, so a cast is needed to reach the provider
    // behind it and its options.
    auto served = std::dynamic_pointer_cast<helper_plugin::GRPCProviderServer>(
        opts.GRPCProviderFunc());
    ASSERT_NE(served, nullptr);
    EXPECT_TRUE(served->provider()->Options.Proto5);
    EXPECT_EQ(served->provider()->Options.PanicOnError, want_panic);
    // The lambda given above sets no options itself, so the expected PanicOnError shows that
    // building the sets also affects providers made later through ProviderFunc.
    auto legacy = std::dynamic_pointer_cast<schema::Provider>(opts.ProviderFunc());
    ASSERT_NE(legacy, nullptr);
    // Protocol 5 mode must not leak from the served provider into one made for protocol 4.
    EXPECT_FALSE(legacy->Options.Proto5);
    EXPECT_EQ(legacy->Options.PanicOnError, want_panic);
  }
  // The environment belongs to the whole process, so the variable is removed to keep it from
  // reaching tests that run afterwards.
  unsetenv("ZV_SCHEMA_PANIC_ON_ERROR");
}

}  // namespace
}  // namespace zv::plugin
