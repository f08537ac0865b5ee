#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backup/zip/zip_writer.h"
#include "util/result.h"
#include "util/temp_files.h"

// Writing a ZIP archive under a temporary name and renaming it into place; one thread at a time per archive.

namespace brevora::backup {

// A new archive written under a temporary name beside its final path, so no
// final name ever holds a half-written archive. The temporary copy is removed
// when the object goes away unless it was renamed into place.
class PendingArchive {
 public:
  // Creates a temporary file beside `final_path` (named and locked as
  // util/temp_files.h says; 0666 before the umask), first removing those that
  // interrupted writes of that path left. Fails with the OS error text.
  [[nodiscard]] static Result<PendingArchive> create(const std::string& final_path);

  PendingArchive(PendingArchive&&) noexcept;
  PendingArchive& operator=(PendingArchive&&) = delete;
  ~PendingArchive();

  zip::ZipWriter& writer() { return *writer_; }

  // Finishes and syncs the archive, renames it over the final path (a file
  // there keeps its permission bits) and syncs the folder. On failure the
  // final path is as it was.
  [[nodiscard]] Result<void> replace();

  // Finishes and syncs the archive, gives it the first free name of
  // `candidate(1)`, `candidate(2)`, ... (never replacing a file) and answers
  // that path once the folder is synced.
  [[nodiscard]] Result<std::string> publish_new(const std::function<std::string(int)>& candidate);

 private:
  PendingArchive(std::string temp, std::string final_path, zip::ZipWriter writer);

  std::string temp_;
  std::string final_;
  std::optional<zip::ZipWriter> writer_;
  temp_files::TempLock held_;  // tells a later write that this one is still running
  bool published_ = false;
};

// The real path a write to `path` reaches: `path`, or, while it is a
// symbolic link, its target (relative to the link's folder). Fails on a loop
// of links.
[[nodiscard]] Result<std::string> resolve_links(const std::string& path);

}  // namespace brevora::backup
