#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backup/zip/zip_writer.h"
#include "util/fs.h"
#include "util/result.h"

namespace brevora::backup {

// The last component of a project path (trailing "/" ignored) as text, or
// "project" when there is none (the root, "", ".", a path ending in "..").
std::string project_folder_name(std::string_view project_path);

// "<folder name>-openspec-<local %Y-%m-%d>.zip". Never fails.
std::string get_default_export_filename(const std::string& project_path);

// Writes the project's openspec/ folder into a new archive at `target_path`
// (replacing a file there): one Stored 040755 entry per folder, one Deflate
// 0100644 entry per file, depth first in listing order, under "openspec/".
Result<void> export_openspec(const std::string& project_path, const std::string& target_path);

// Replaces the project's openspec/ folder with the archive's entries under
// "openspec/". The archive's directory is read first, so an unreadable
// archive changes nothing; then the old folder is saved to
// ~/.brevora/backups/ and removed; then the entries are extracted. Unsafe
// names and names outside openspec/ are skipped.
Result<void> import_openspec(const std::string& project_path, const std::string& zip_path);

// Adds the entries of `source` below `prefix` to `writer` (nothing when the
// source is no folder). Links are followed; a folder that is already on the
// current path of the walk is skipped, so a link loop ends.
Result<void> add_directory_to_zip(zip::ZipWriter& writer, const std::string& source, const std::string& prefix,
                                  const zip::EntryOptions& file_options);

// The path of a new backup for the project inside `backup_folder` at local
// time `when`: "<folder name>-openspec-backup-<%Y-%m-%d-%H%M%S>.zip", or with
// "-2", "-3", ... before ".zip" when that name is taken.
std::string backup_path(const std::string& backup_folder, std::string_view project_path, std::time_t when);

// True when a safe entry name lies inside the openspec/ folder: after "."
// components are dropped and each ".." removes the one before it, the first
// component is "openspec".
bool lies_inside_openspec(std::string_view name);

}  // namespace brevora::backup
