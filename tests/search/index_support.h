#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "util/app_handle.h"

#include "search/connection.h"

namespace brevora::search::testing {

// One row of `documents`, as the tests compare it.
struct Row {
  std::string path;
  std::string doc_type;
  std::string title;
  std::string content;
  int64_t updated_at = 0;
};

// Every row of `documents`, ordered by path.
inline std::vector<Row> all_rows(Connection& conn) {
  std::vector<Row> rows;
  auto select = Statement::prepare(conn, "SELECT path, doc_type, title, content, updated_at FROM documents ORDER BY path");
  if (!select) return rows;
  while (true) {
    auto more = select->step();
    if (!more || !*more) break;
    rows.push_back({select->column_text(0).value_or(""), select->column_text(1).value_or(""),
                    select->column_text(2).value_or(""), select->column_text(3).value_or(""),
                    select->column_int64(4)});
  }
  return rows;
}

// Sets a file's modification time to `seconds` since the epoch.
inline bool set_mtime(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

inline std::vector<Row> rows_of(DatabaseManager& manager) {
  auto rows = manager.with_connection([](Connection& conn) -> Result<std::vector<Row>> { return all_rows(conn); });
  return rows.value_or(std::vector<Row>{});
}

// An application handle that records every event it is asked to emit.
class EventRecorder : public AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override {
    // Notified under the lock, so a waiter that has seen the event may
    // destroy the recorder at once.
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + payload.dump());
    changed_.notify_all();
  }
  // Waits (up to 60 s) until `count` events have arrived; returns them all.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace brevora::search::testing
