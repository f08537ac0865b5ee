// Runs one writing command, killed with SIGKILL just before its N-th change
// to the file system (tests/changes/crash_points.c):
//   util_write_crash_probe write <file> <bytes> <N>   (write_file of that many "x")
//   util_write_crash_probe export <project> <zip> <N>
//   util_write_crash_probe rewrite <file> <rounds> <N> (write_file of a short text,
//                                                     that many times, to its first failure)
// N = 0 never kills. A command that ends prints "null" or its error text on
// standard output and the number of changes it made on standard error; exit
// status 1 when it failed.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "backup/backup.h"
#include "crash_points.h"
#include "workspace/files.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string command = argv[1];
  if (command != "write" && command != "export" && command != "rewrite") return 2;
  const std::string content = command == "write" ? std::string(std::strtoul(argv[3], nullptr, 10), 'x') : "";
  crash_points_arm(std::atol(argv[4]));
  brevora::Result<void> done;
  if (command == "write") {
    done = brevora::workspace::write_file({}, argv[2], content);
  } else if (command == "export") {
    done = brevora::backup::export_openspec(brevora::Project::open(argv[2]), argv[3]);
  } else {
    const long rounds = std::atol(argv[3]);
    for (long round = 0; round < rounds && done; ++round) {
      done = brevora::workspace::write_file({}, argv[2], "round " + std::to_string(round) + "\n");
    }
  }
  long changes = crash_points_disarm();
  std::printf("%s", done ? "null" : done.error().c_str());
  std::fprintf(stderr, "%ld", changes);
  return done ? 0 : 1;
}
