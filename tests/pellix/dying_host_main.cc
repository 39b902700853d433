// A host for the tests that starts a plugin and then does nothing until it
// is killed, so that a test can take the host away from a running plugin.
//
//   pellix_dying_host PLUGIN
//
// The plugin gets this process's environment, standard output and standard
// error; its process id is written, in decimal with a line feed, to
// descriptor 3, which the plugin does not inherit.
#include <spawn.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, 3);
  char* args[] = {argv[1], nullptr};
  pid_t plugin;
  if (posix_spawn(&plugin, argv[1], &actions, nullptr, args, environ) != 0) return 2;
  dprintf(3, "%d\n", static_cast<int>(plugin));
  close(3);
  for (;;) pause();
}
