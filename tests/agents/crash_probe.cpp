// Runs one set-up command on a project for the interruption tests, killed
// with SIGKILL just before its N-th change to the file system
// (tests/changes/crash_points.c):
//   agents_crash_probe init <project> <N> [tool...]
//   agents_crash_probe migrate <project> <N> [tool...]
// N = 0 never kills. A command that ends prints "null" or its error text on
// standard output and the number of changes it made on standard error; exit
// status 1 when it failed.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agents/openspec_setup.h"
#include "crash_points.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string command = argv[1];
  if (command != "init" && command != "migrate") return 2;
  const std::vector<std::string> tools(argv + 4, argv + argc);
  crash_points_arm(std::atol(argv[3]));
  brevora::Result<void> done = command == "init" ? brevora::agents::init_openspec(brevora::Project::open(argv[2]), tools)
                                                 : brevora::agents::migrate_to_opsx(brevora::Project::open(argv[2]), tools);
  long changes = crash_points_disarm();
  std::printf("%s", done ? "null" : done.error().c_str());
  std::fprintf(stderr, "%ld", changes);
  return done ? 0 : 1;
}
