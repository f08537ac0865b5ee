/*
 * Turns the calls that call_log.c recorded into Call values and checks ordering points against
 * them. calls_of copies each entry into owned strings right after call_log_stop, because the
 * entries last only until the next call_log_start. check_point finds the later step's first change
 * and gathers the earlier step's changes made before it. It then tests each of those for a sync
 * between the two, following folder renames, and lets a removal count with its folder's later
 * removal.
 */
#include "support/call_order.h"

#include <sys/stat.h>

namespace brevora::testing {

namespace {

// Whole-component match: "/a" and "/a/b" lie below "/a", while "/ab" does not.
bool below(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// "/t/d/f" gives "/t/d", "/f" gives "/", and a bare name gives "".
std::string parent_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string shown(const Call& call) {
  return call.op + " " + (call.from.empty() ? "" : call.from + " -> ") + call.path;
}

}  // namespace

std::vector<Call> calls_of(const std::function<void()>& body) {
  call_log_start();
  body();
  long n = call_log_stop();
  std::vector<Call> calls;
  for (long i = 0; i < n; ++i) {
    const call_log_entry* e = call_log_at(i);
    calls.push_back({e->op, e->path, e->from, static_cast<dev_t>(e->dev), e->sync != 0});
  }
  return calls;
}

std::string check_point(const std::vector<Call>& calls, const OrderingPoint& point, dev_t dev) {
  // Syncs are skipped here, so a sync alone never marks the start of the later step.
  std::size_t later = 0;
  while (later < calls.size() && !(!calls[later].sync && point.later(calls[later]))) ++later;
  if (later == calls.size()) return point.name + ": the later step changed nothing";
  std::vector<std::size_t> earlier;
  for (std::size_t i = 0; i < later; ++i)
    if (!calls[i].sync && point.earlier(calls[i])) earlier.push_back(i);
  if (earlier.empty()) return point.name + ": the earlier step changed nothing before the later one";

  // Whether a sync after call `at` and before the later step makes the
  // name `path` durable.
  auto synced_after = [&](std::size_t at, const std::string& path) {
    std::string folder = parent_of(path);
    for (std::size_t i = at + 1; i < later; ++i) {
      const Call& c = calls[i];
      // A change to "/t/d/f" waits for an fsync of "/t/d"; after a rename "/t/d" -> "/t/e", the
      // fsync it waits for becomes "/t/e".
      if (!c.sync) {
        // A folder renamed later takes its entries along: follow it.
        if (!c.from.empty() && below(folder, c.from)) folder = c.path + folder.substr(c.from.size());
        continue;
      }
      if (c.op == "sync" || (c.op == "syncfs" && c.dev == dev)) return true;
      if ((c.op == "fsync" || c.op == "fdatasync") && c.path == folder) return true;
    }
    return false;
  };
  std::function<bool(std::size_t)> durable = [&](std::size_t at) {
    const Call& c = calls[at];
    // A rename needs the folders of both of its names synced.
    if (synced_after(at, c.path) && (c.from.empty() || synced_after(at, c.from))) return true;
    if (!c.op.starts_with("unlink") && c.op != "rmdir") return false;
    // A removal inside a folder counts when the earlier step later removes that folder durably;
    // the recursion ends because each step moves to a larger index.
    for (std::size_t i : earlier) {
      if (i > at && (calls[i].op.starts_with("unlink") || calls[i].op == "rmdir") &&
          calls[i].path == parent_of(c.path) && durable(i))
        return true;
    }
    return false;
  };
  std::string lost;
  for (std::size_t i : earlier)
    if (!durable(i)) lost += "\n  not on disk: " + shown(calls[i]);
  if (lost.empty()) return "";
  std::string around;
  for (std::size_t i = earlier.front(); i <= later; ++i) around += "\n  " + shown(calls[i]);
  return point.name + ":" + lost + "\nbefore the later step's first change; the calls:" + around;
}

bool changes_below(const Call& call, const std::string& path) {
  return !call.sync && (below(call.path, path) || (!call.from.empty() && below(call.from, path)));
}

dev_t device_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace brevora::testing
