#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/zip/zip_writer.h"
#include "util/result.h"

// Export of a project's openspec/ folder to a ZIP archive, and import back after a backup.

namespace brevora::backup {

// The last component of a project path (trailing "/" ignored) as text, or
// "project" when there is none (the root, "", ".", a path ending in "..").
std::string project_folder_name(std::string_view project_path);

// "<folder name>-openspec-<local %Y-%m-%d>.zip". Never fails.
std::string get_default_export_filename(const std::string& project_path);

// Writes the project's openspec/ folder into an archive at `target_path`:
// one Stored 040755 entry per folder, one Deflate 0100644 entry per file,
// depth first in listing order, under "openspec/". The archive is written
// beside the target under a temporary name and renamed over it once
// complete, so a failed export leaves an existing file there whole (a link
// at the target stays and its target is replaced).
[[nodiscard]] Result<void> export_openspec(const std::string& project_path, const std::string& target_path);

// Bounds of an import.
struct ImportLimits {
  uint64_t max_expanded_bytes = uint64_t{4} << 30;  // the sum of the declared sizes of the entries extracted
  // The space the import may fill on the project's file system; none takes
  // what the file system leaves free to the user (statvfs: f_bavail times
  // f_frsize).
  std::optional<uint64_t> free_bytes = std::nullopt;
};

// Replaces the project's openspec/ folder with the archive's entries under
// "openspec/". First it mends what a killed import left (see
// staging_folder.h). The archive's directory is read and checked (no two
// entries may overlap: "The archive's entries overlap: it is not a valid zip
// file"; it must hold something under openspec/ unless it is empty, expand
// to no more than the limit and no more than the free space: "The archive
// expands to <size>, more than the <free> free on the disk", and name no
// path with a part longer than 255 bytes: "The archive holds a name with a
// part longer than 255 bytes: <name>", the name cut after 200 bytes), so
// such an archive changes nothing; then the old
// folder is saved to ~/.brevora/backups/ and is on disk before openspec/ is
// touched; then the entries are extracted into a staging folder beside it
// without following any link, and only once every entry is written and on
// disk does that folder take openspec/'s place, in one step. A failure
// before that removes the staging folder and leaves openspec/ as it was.
// The old tree is removed last, its owner's read-only folders too, once the
// swap is on disk; the import has succeeded by then, so should that fail,
// the old tree waits under its hidden name for the next import's recovery
// to remove it. Unsafe names, names with a ".." component and names outside
// openspec/ are skipped. Trees of any depth are extracted and removed with a
// bounded number of descriptors open.
[[nodiscard]] Result<void> import_openspec(const std::string& project_path, const std::string& zip_path,
                                           const ImportLimits& limits = {});

// Adds the entries of `source` below `prefix` to `writer` (nothing when the
// source is no folder). Links are followed; a folder that is already on the
// current path of the walk is skipped, so a link loop ends. Files are
// streamed whatever their size; an item that is neither a folder nor a
// regular file (a FIFO, device or socket) fails the walk, unread. The
// archive being written is left out when it lies in the folder. The walk
// goes through folder descriptors, to any depth, with a bounded number open.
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
