#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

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

}  // namespace brevora::search::testing
