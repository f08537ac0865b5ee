#include "shell/file_watcher.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "search/watch.h"
#include "util/fs.h"

namespace brevora::shell {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuiet = std::chrono::milliseconds(100);

constexpr uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

// A path's notifications waiting to be merged into one.
struct Pending {
  std::string path;
  WatchKind kind;
  Clock::time_point last;
  uint64_t order;  // when the path first changed, for the order of reports
  bool closed = false;
};

// Merges a later notification of the same path into the earlier one.
WatchKind merge(WatchKind earlier, WatchKind later) {
  if (later == WatchKind::kRemove) return WatchKind::kRemove;
  if (earlier == WatchKind::kRemove) return WatchKind::kModify;
  if (earlier == WatchKind::kCreate) return WatchKind::kCreate;
  return later;
}

bool under(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

}  // namespace

// inotify, with one watch per folder below the root, and one on the root's
// parent for the root's own removal and return.
struct FolderWatcher::Impl {
  std::string root;
  std::string parent;
  std::string root_name;
  Callback callback;
  int inotify_fd = -1;
  int wake_fd = -1;
  int parent_wd = -1;
  std::map<int, std::string> folders;   // watch descriptor -> path
  std::map<std::string, int> by_path;   // the same, by path, so a subtree is one range
  // Delayed notifications: `waiting` by their last notification, oldest
  // first, so the ones due for quiet are at its front; `ready` closed after
  // writing, due at once; `held` finds either by path.
  std::list<Pending> waiting;
  std::list<Pending> ready;
  std::unordered_map<std::string, std::list<Pending>::iterator> held;
  uint64_t next_order = 0;
  bool lost = false;  // notifications were dropped; kLost not yet reported
  std::thread thread;

  ~Impl() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void note(const std::string& path, WatchKind kind, bool closed = false) {
    Clock::time_point now = Clock::now();
    auto found = held.find(path);
    if (found == held.end()) {
      std::list<Pending>& into = closed ? ready : waiting;
      into.push_back({path, kind, now, next_order++, closed});
      held.emplace(path, std::prev(into.end()));
      return;
    }
    auto it = found->second;
    it->kind = merge(it->kind, kind);
    it->last = now;
    if (it->closed) return;
    it->closed = closed;
    if (closed) {
      ready.splice(ready.end(), waiting, it);
    } else {
      waiting.splice(waiting.end(), waiting, it);
    }
  }

  // Records a watch. An item reached again by another path (through a link)
  // keeps its first path; a watch of another item at the same path, gone
  // from there unreported, is ended.
  void add_folder(int wd, const std::string& path) {
    if (folders.contains(wd)) return;
    if (auto other = by_path.find(path); other != by_path.end() && other->second != wd) {
      ::inotify_rm_watch(inotify_fd, other->second);
      folders.erase(other->second);
    }
    folders.insert_or_assign(wd, path);
    by_path.insert_or_assign(path, wd);
  }

  void drop_folder(std::map<int, std::string>::iterator folder) {
    if (auto it = by_path.find(folder->second); it != by_path.end() && it->second == folder->first) by_path.erase(it);
    folders.erase(folder);
  }

  // Watches `path` and, when it is a folder, everything below it. With
  // `report`, every entry found is noted as created (it may have appeared
  // before the watch). `ancestors` holds the folders on the current path.
  int watch_tree(const std::string& path, bool report, std::set<std::pair<dev_t, ino_t>>& ancestors) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) {
      int wd = ::inotify_add_watch(inotify_fd, path.c_str(), kFolderMask);
      if (wd < 0) return errno;
      add_folder(wd, path);
      return 0;
    }
    if (!ancestors.insert({st.st_dev, st.st_ino}).second) return 0;
    int wd = ::inotify_add_watch(inotify_fd, path.c_str(), kFolderMask);
    if (wd < 0) {
      ancestors.erase({st.st_dev, st.st_ino});
      return errno;
    }
    add_folder(wd, path);
    if (DIR* dir = ::opendir(path.c_str())) {
      std::vector<std::string> names;
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
      }
      ::closedir(dir);
      for (const std::string& name : names) {
        std::string child = fs::join(path, name);
        if (report) note(child, WatchKind::kCreate);
        if (fs::is_dir(child)) watch_tree(child, report, ancestors);
      }
    }
    ancestors.erase({st.st_dev, st.st_ino});
    return 0;
  }

  int watch_tree(const std::string& path, bool report) {
    std::set<std::pair<dev_t, ino_t>> ancestors;
    // The folders above `path` count as on its path too.
    for (std::string up = fs::parent(path); under(up, root) && up != path; up = fs::parent(up)) {
      struct stat st;
      if (::stat(up.c_str(), &st) == 0) ancestors.insert({st.st_dev, st.st_ino});
      if (up == root) break;
    }
    return watch_tree(path, report, ancestors);
  }

  // Ends the watches of `path` and of everything below it: `path` itself,
  // then the range of paths that start with "<path>/".
  void unwatch_below(const std::string& path) {
    auto unwatch = [&](std::map<std::string, int>::iterator it) {
      ::inotify_rm_watch(inotify_fd, it->second);
      folders.erase(it->second);
      return by_path.erase(it);
    };
    if (auto it = by_path.find(path); it != by_path.end()) unwatch(it);
    std::string below = path == "/" ? "/" : path + "/";
    for (auto it = by_path.lower_bound(below); it != by_path.end() && it->first.starts_with(below);) it = unwatch(it);
  }

  // The system's queue overflowed: every watch is made anew (folders that
  // appeared meanwhile have none), and what was held back is dropped, since
  // the lost notifications' report stands for it.
  void on_overflow() {
    waiting.clear();
    ready.clear();
    held.clear();
    unwatch_below(root);
    watch_tree(root, false);
    lost = true;
  }

  void on_parent_event(const inotify_event& e) {
    if (e.len == 0 || root_name != e.name) return;
    if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
      unwatch_below(root);
      note(root, WatchKind::kCreate);
      watch_tree(root, true);
    } else if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
      unwatch_below(root);
      note(root, WatchKind::kRemove);
    }
  }

  void on_event(const inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
      on_overflow();
      return;
    }
    if (e.wd == parent_wd) {
      on_parent_event(e);
      return;
    }
    auto folder = folders.find(e.wd);
    if (e.mask & IN_IGNORED) {
      if (folder != folders.end()) drop_folder(folder);
      return;
    }
    if (folder == folders.end()) return;
    std::string base = folder->second;
    if (e.len == 0) {
      // The watched item itself.
      if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        unwatch_below(base);
        if (base == root) note(root, WatchKind::kRemove);
      } else if (!fs::is_dir(base) && (e.mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE))) {
        note(base, WatchKind::kModify, (e.mask & IN_CLOSE_WRITE) != 0);
      }
      return;
    }
    std::string path = fs::join(base, e.name);
    bool is_dir = (e.mask & IN_ISDIR) != 0;
    if (e.mask & IN_CREATE) {
      note(path, WatchKind::kCreate);
      if (is_dir) watch_tree(path, true);
    } else if (e.mask & IN_MOVED_TO) {
      note(path, WatchKind::kModify);
      if (is_dir) watch_tree(path, true);
    } else if (e.mask & IN_MOVED_FROM) {
      note(path, WatchKind::kModify);
      if (is_dir) unwatch_below(path);
    } else if (e.mask & IN_DELETE) {
      note(path, WatchKind::kRemove);
    } else if (e.mask & IN_CLOSE_WRITE) {
      note(path, WatchKind::kModify, true);
    } else if (e.mask & (IN_MODIFY | IN_ATTRIB)) {
      note(path, WatchKind::kModify);
    }
  }

  // Reports lost notifications, then, in the order their paths first
  // changed, every path that was closed or has been quiet long enough;
  // answers the wait until the next one is due (-1: none held back).
  int flush() {
    if (lost) {
      lost = false;
      callback({WatchEvent{WatchKind::kLost, {root}}});
    }
    Clock::time_point now = Clock::now();
    std::vector<Pending> due;
    auto take = [&](std::list<Pending>& from, std::list<Pending>::iterator it) {
      held.erase(it->path);
      due.push_back(std::move(*it));
      return from.erase(it);
    };
    for (auto it = ready.begin(); it != ready.end();) it = take(ready, it);
    for (auto it = waiting.begin(); it != waiting.end() && now - it->last >= kQuiet;) it = take(waiting, it);
    if (!due.empty()) {
      std::sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) { return a.order < b.order; });
      std::vector<WatchEvent> events;
      events.reserve(due.size());
      for (Pending& p : due) events.push_back(WatchEvent{p.kind, {std::move(p.path)}});
      callback(events);
    }
    if (waiting.empty()) return -1;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(waiting.front().last + kQuiet - Clock::now()).count();
    return static_cast<int>(std::max<long long>(wait + 1, 1));
  }

  void loop() {
    alignas(inotify_event) char buffer[64 * 1024];
    int timeout = -1;
    while (true) {
      pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (n > 0 && (fds[0].revents & POLLIN)) {
        ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
        for (ssize_t at = 0; got > 0 && at < got;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
          on_event(*e);
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
      timeout = flush();
    }
  }
};

FolderWatcher::FolderWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(std::string folder, Callback callback) {
  auto impl = std::make_unique<Impl>();
  impl->root = std::move(folder);
  while (impl->root.size() > 1 && impl->root.back() == '/') impl->root.pop_back();
  impl->parent = fs::parent(impl->root);
  impl->root_name = fs::file_name(impl->root);
  impl->callback = std::move(callback);
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) return Err(fs::last_os_error());
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return Err(fs::last_os_error());
  if (int err = impl->watch_tree(impl->root, false)) return Err(fs::os_error_text(err));
  // The parent tells when the folder itself comes back after a removal.
  impl->parent_wd = ::inotify_add_watch(impl->inotify_fd, impl->parent.empty() ? "/" : impl->parent.c_str(),
                                        kParentMask);
  Impl* raw = impl.get();
  try {
    raw->thread = std::thread([raw] { raw->loop(); });
  } catch (const std::system_error& e) {
    return Err(e.what());
  }
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(impl)));
}

FolderWatcher::~FolderWatcher() {
  uint64_t one = 1;
  if (::write(impl_->wake_fd, &one, sizeof one) < 0) {
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

// ---- The commands' side ------------------------------------------------------

namespace {

std::mutex g_watcher_mutex;
std::unique_ptr<FolderWatcher> WATCHER;

}  // namespace

void handle_watch_event(AppHandle& app, const std::string& project_path, const IndexStep& step,
                        const std::vector<WatchEvent>& events) {
  std::vector<search::WatchedPath> paths;
  bool whole_project = false;
  for (const WatchEvent& event : events) {
    if (event.kind == WatchKind::kLost) {
      whole_project = true;
      continue;
    }
    for (const std::string& path : event.paths) {
      if (fs::extension(path) != "md") continue;
      paths.push_back({path, event.kind == WatchKind::kRemove || !fs::lexists(path)});
    }
  }
  if (step && (whole_project || !paths.empty())) step(project_path, paths, whole_project);
  for (std::size_t i = 0; i < events.size(); ++i) app.emit("openspec-changed", nullptr);
}

Result<void> start_file_watcher(AppHandle& app, const std::string& project_path, IndexStep step) {
  std::string folder = fs::join(project_path, "openspec");
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return {};
  stop_file_watcher();
  Result<std::unique_ptr<FolderWatcher>> watcher =
      FolderWatcher::start(folder, [&app, project_path, step = std::move(step)](const std::vector<WatchEvent>& events) {
        handle_watch_event(app, project_path, step, events);
      });
  if (!watcher) return Err(watcher.error());
  std::lock_guard lock(g_watcher_mutex);
  WATCHER = std::move(*watcher);
  return {};
}

void stop_file_watcher() {
  std::lock_guard lock(g_watcher_mutex);
  WATCHER.reset();
}

}  // namespace brevora::shell
