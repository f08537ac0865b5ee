// Runs one command through the command table, as a door would, for the
// project-lock tests:
//   shell_command_probe <command> <payload-json> <stop-at> <flock-errno> [<stop-where>]
// <stop-at> N > 0 stops the process (SIGSTOP) just before its N-th change to
// the file system, so a test can run another command meanwhile and then let
// it go on; <flock-errno> non-zero makes every flock() fail with it.
// <stop-where> "open:<suffix>" stops it just before its first open of a path
// ending in <suffix>, "close:<suffix>" just after its first close of such a
// file; "nth-open:<N>:<folder>" just before its N-th open of any kind (0:
// nowhere), counting the opens from that one on that reach <folder>. Prints
// "ok <json>" or "error <json text>" on standard output and, on standard
// error, "<changes before the lock> <changes> <opens> <opens of the watched
// folder> <the open by which it had resolved its project>" (the first -1 when
// it took no lock; a status read counts as an open).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lock_points.h"
#include "shell/command_table.h"
#include "shell/dispatcher.h"
#include "util/json.h"

namespace {

class QuietApp : public brevora::AppHandle {
 public:
  void emit(std::string_view, const brevora::Json&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  brevora::shell::Payload payload;
  payload.value = brevora::Json::parse(argv[2], nullptr, false);
  if (payload.value.is_discarded()) return 2;
  QuietApp app;
  lock_points_arm(std::atol(argv[3]), std::atoi(argv[4]));
  const std::string where = argc == 6 ? argv[5] : "";
  if (where.starts_with("open:")) lock_points_stop_at(argv[5] + 5, 0);
  if (where.starts_with("close:")) lock_points_stop_at(argv[5] + 6, 1);
  std::string watched;
  if (where.starts_with("nth-open:")) {
    const std::size_t colon = where.find(':', 9);
    if (colon == std::string::npos) return 2;
    lock_points_stop_at_open(std::atol(where.substr(9, colon - 9).c_str()));
    watched = where.substr(colon + 1);
    lock_points_watch(watched.c_str());
  }
  auto answer = brevora::shell::dispatch_command(brevora::shell::command_table(), argv[1], payload, app);
  long before = lock_points_changes_before_lock();
  long changes = lock_points_changes();
  if (!answer) return 2;
  std::printf("%s %s", answer->ok ? "ok" : "error", answer->json.c_str());
  std::fprintf(stderr, "%ld %ld %ld %ld %ld", before, changes, lock_points_opens(), lock_points_watched_opens(),
               lock_points_resolved());
  return 0;
}
