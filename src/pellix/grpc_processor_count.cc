// The count of processors gRPC sees in the plugin executable.
//
// The plugin executable is linked with --wrap=gpr_cpu_num_cores and
// --wrap=gpr_cpu_current_cpu, so that gRPC sees a machine of
// kGRPCProcessors processors. gRPC sizes its thread pools by the count of
// processors (on a 15-core machine: 15 event-engine threads and 7 callback
// threads at rest) and offers no setting for them; a plugin answers one
// host, whose calls the plugin's own completion-queue thread serves, and
// the pools still grow when they are busy. The current processor is folded into that range, as
// gRPC indexes per-processor data with it.
namespace {
constexpr unsigned kGRPCProcessors = 2;
}  // namespace
extern "C" unsigned __real_gpr_cpu_current_cpu();
extern "C" unsigned __wrap_gpr_cpu_num_cores() { return kGRPCProcessors; }
extern "C" unsigned __wrap_gpr_cpu_current_cpu() {
  return __real_gpr_cpu_current_cpu() % kGRPCProcessors;
}
