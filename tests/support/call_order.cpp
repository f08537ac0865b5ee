#include "support/call_order.h"

#include <sys/stat.h>

namespace brevora::testing {

namespace {

bool below(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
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

std::string check_point(const std::vector<Call>& calls, const OrderingPoint& point) {
  std::size_t later = 0;
  while (later < calls.size() && !(!calls[later].sync && point.later(calls[later]))) ++later;
  if (later == calls.size()) return point.name + ": the later step changed nothing";
  std::size_t earlier = later;
  while (earlier > 0 && !(!calls[earlier - 1].sync && point.earlier(calls[earlier - 1]))) --earlier;
  if (earlier == 0) return point.name + ": the earlier step changed nothing before the later one";
  --earlier;
  for (std::size_t i = earlier + 1; i < later; ++i) {
    if (calls[i].sync && point.covers(calls[i])) return "";
  }
  std::string around;
  for (std::size_t i = earlier; i <= later; ++i) around += "\n  " + shown(calls[i]);
  return point.name + ": no sync between the earlier step's last change and the later step's first:" + around;
}

bool changes_below(const Call& call, const std::string& path) {
  return !call.sync && (below(call.path, path) || (!call.from.empty() && below(call.from, path)));
}

bool syncs_file_system(const Call& call, dev_t dev) {
  return call.sync && (call.op == "sync" || (call.op == "syncfs" && call.dev == dev));
}

dev_t device_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace brevora::testing
