#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backup/zip/zip_writer.h"
#include "util/result.h"
#include "util/temp_files.h"

// Giving a finished ZIP archive its final name without ever exposing a half-written one.

namespace brevora::backup {

// A new archive written under a temporary name in the folder of the path it
// is meant for, so that no good name ever holds a half-written archive. It
// is removed when the object goes away unless it was published.
class PendingArchive {
 public:
  // Creates a temporary file beside `final_path` (named and held as
  // util/temp_files.h says; 0666 before the umask), first removing the ones
  // that killed writes of that path left. Fails with the operating system's
  // text.
  [[nodiscard]] static Result<PendingArchive> create(const std::string& final_path);

  PendingArchive(PendingArchive&&) noexcept;
  PendingArchive& operator=(PendingArchive&&) = delete;
  ~PendingArchive();

  zip::ZipWriter& writer() { return *writer_; }

  // Finishes the archive (on disk), then renames it over the final path and
  // syncs the folder; a file there keeps its permission bits.
  [[nodiscard]] Result<void> replace();

  // Finishes the archive (on disk), then gives it the first of the names
  // `candidate(1)`, `candidate(2)`, ... that nothing holds, never replacing
  // a file, and answers that path once the name is on disk (the folder
  // synced).
  [[nodiscard]] Result<std::string> publish_new(const std::function<std::string(int)>& candidate);

 private:
  PendingArchive(std::string temp, std::string final_path, zip::ZipWriter writer);

  std::string temp_;
  std::string final_;
  std::optional<zip::ZipWriter> writer_;
  temp_files::Held held_;  // tells a later write that this one is still running
  bool published_ = false;
};

// The path a write to `path` lands on: `path` itself, or, while it is a
// symbolic link, the link's target (relative targets taken from the link's
// folder). Fails on a loop of links.
[[nodiscard]] Result<std::string> resolve_links(const std::string& path);

}  // namespace brevora::backup
