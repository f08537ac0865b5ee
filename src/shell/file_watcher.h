#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "search/watch.h"
#include "util/app_handle.h"
#include "util/result.h"

// Watching a project's openspec/ folder. Safe for concurrent access, but not from a watcher's callback.

namespace brevora::shell {

// kLost: the system dropped notifications (its queue overflowed), so any
// path below the watched folder may have changed unreported.
enum class WatchKind { kCreate, kModify, kRemove, kLost };

// One notification: what happened to the paths (absolute, in the form of the
// watched folder's path), in order. A kLost notification names the watched
// folder.
struct WatchEvent {
  WatchKind kind;
  std::vector<std::string> paths;
};

// A recursive watcher of one folder, on a thread it starts. Folders that
// appear are watched and their entries reported as created; a folder already
// on the current path (a link cycle) is not watched again. A path's
// notifications are merged until the path is closed after writing or 100 ms
// pass without another, then reported once; those due at the same moment are
// reported together, in the order their paths first changed. When the folder
// itself is removed and made again, watching goes on in the new one. A
// rename reports both names as modified. When the system drops
// notifications, the watches are made again, the waiting notifications are
// dropped and one kLost notification is reported alone. A flood of
// notifications costs time in proportion to their number.
class FolderWatcher {
 public:
  // The notifications due together, in order; never empty.
  using Callback = std::function<void(const std::vector<WatchEvent>&)>;

  // Starts watching `folder`; the callback runs on the watcher's thread, one
  // batch at a time, until the watcher is destroyed. Fails with the OS error
  // text.
  [[nodiscard]] static Result<std::unique_ptr<FolderWatcher>> start(std::string folder, Callback callback);

  // Stops the thread, waiting for a running callback; not from the callback.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

 private:
  struct Impl;
  explicit FolderWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The index work for notifications reported together: every changed path
// whose extension is exactly "md", in order, `removed` when the path is gone
// (a remove, or a create or modify of a path that no longer exists); then,
// with `whole_project` (notifications were lost), the whole project. Runs on
// the watcher's thread; the index handles any failure itself.
using IndexStep = std::function<void(const std::string& project_path, const std::vector<search::WatchedPath>& paths,
                                     bool whole_project)>;

// The watcher's callback for the notifications reported together: runs the
// index step once for all of them (when a path of theirs is Markdown or one
// is kLost), then emits "openspec-changed" (null) once per notification.
void handle_watch_event(AppHandle& app, const std::string& project_path, const IndexStep& step,
                        const std::vector<WatchEvent>& events);

// Watches "<projectPath>/openspec", replacing the running watcher. Without
// that folder nothing changes and the answer is success. Fails with the
// watcher's error text, leaving no watcher. The watcher's thread runs `step`
// (the program passes search::index_watched_paths; an empty one indexes
// nothing) and emits through `app`, which must outlive the watcher.
[[nodiscard]] Result<void> start_file_watcher(AppHandle& app, const std::string& project_path, IndexStep step);

// Drops the running watcher, if any, waiting for its running callback.
//
// This and start_file_watcher wait for the watcher's thread while holding
// the watcher lock, and that thread may be waiting for the index lock: call
// neither from a watcher's callback nor while holding the index lock.
void stop_file_watcher();

}  // namespace brevora::shell
