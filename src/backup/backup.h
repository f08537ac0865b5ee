#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/zip/zip_writer.h"
#include "util/project.h"
#include "util/result.h"

// Exporting openspec/ to a ZIP archive and importing one back; on the command thread (import under the lock), not thread-safe.

namespace brevora::backup {

// The last component of a project path (trailing "/" ignored) as text, or
// "project" when there is none (the root, "", ".", a path ending in "..").
std::string project_folder_name(std::string_view project_path);

// "<folder name>-openspec-<local %Y-%m-%d>.zip". Never fails.
std::string get_default_export_filename(const std::string& project_path);

// Writes the project's openspec/ folder into an archive at `target_path`:
// one Stored 040755 entry per folder, one Deflate 0100644 entry per file,
// depth first in listing order, under "openspec/". The archive is built
// under a temporary name and renamed over the target once complete, so a
// failed export leaves an existing file there whole (through a link at the
// target, its target is replaced).
[[nodiscard]] Result<void> export_openspec(const Project& project, const std::string& target_path);

// Bounds of an import.
struct ImportLimits {
  uint64_t max_expanded_bytes = uint64_t{4} << 30;  // the sum of the declared sizes of the entries extracted
  // The space the import may fill on the project's file system; none takes
  // what the file system leaves free to the user (statvfs: f_bavail times
  // f_frsize).
  std::optional<uint64_t> free_bytes = std::nullopt;
};

// Replaces the project's openspec/ folder with the archive's entries under
// "openspec/", after finishing or undoing what an interrupted import left
// (see staging_folder.h). An archive that fails a check changes nothing:
// overlapping entries ("The archive's entries overlap: it is not a valid zip
// file"), nothing under openspec/ in a non-empty archive, more than the limit
// or the free space ("The archive expands to <size>, more than the <free>
// free on the disk"), a name part over 255 bytes ("The archive holds a name
// with a part longer than 255 bytes: <name>", cut after 200 bytes). The old
// folder is saved to ~/.brevora/backups/ and synced, the entries extracted
// into a staging folder without following links and synced, and only then
// swapped in, in one step; a failure before that leaves openspec/ as it was.
// The old tree is removed last; if that fails, the next import removes it.
// Unsafe names, ".." parts and names outside openspec/ are skipped. Any
// depth, with a bounded number of descriptors open.
[[nodiscard]] Result<void> import_openspec(const Project& project, const std::string& zip_path,
                                           const ImportLimits& limits = {});

// Adds the entries of `source` below `prefix` to `writer` (nothing when the
// source is no folder). Links are followed; a folder already on the walk's
// path is skipped, so a link loop ends. A FIFO, device or socket fails the
// walk, unread; the archive being written is left out. Any depth, with a
// bounded number of descriptors open; writes only to `writer`.
[[nodiscard]] Result<void> add_directory_to_zip(zip::ZipWriter& writer, const std::string& source,
                                                const std::string& prefix, const zip::EntryOptions& file_options);

// The name of a new backup of the project made at local time `when`:
// "<folder name>-openspec-backup-<%Y-%m-%d-%H%M%S>.zip" for the first
// attempt, with "-2", "-3", ... before ".zip" for the later ones.
std::string backup_file_name(std::string_view project_path, std::time_t when, int attempt);

// Where an entry goes below openspec/: the name's components after
// "openspec", "" and "." components dropped. None when the name is unsafe
// (a NUL, a leading "/"), holds a ".." component, does not start with
// "openspec", or names a file as openspec/ itself.
std::optional<std::vector<std::string>> path_below_openspec(std::string_view name, bool is_folder);

}  // namespace brevora::backup
