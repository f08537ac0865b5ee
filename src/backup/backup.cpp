#include "backup/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "util/home.h"
#include "backup/zip/zip_reader.h"
#include "util/text.h"
#include "util/time.h"

namespace brevora::backup {

namespace {

constexpr const char* kFolder = "openspec";

zip::EntryOptions file_entry_options() {
  zip::EntryOptions options;
  options.method = 8;
  options.level = 6;
  options.unix_mode = 0100644;
  options.time = std::time(nullptr);
  return options;
}

Result<void> walk(zip::ZipWriter& writer, const std::string& source, const std::string& prefix,
                  const zip::EntryOptions& file_options, std::vector<fs::FileId>& on_path) {
  if (!fs::is_dir(source)) return {};
  zip::EntryOptions folder_options;
  folder_options.method = 0;
  folder_options.unix_mode = 040755;
  folder_options.time = std::time(nullptr);

  Result<fs::DirListing> items = fs::list_dir(source);
  if (!items) return Err(items.error());
  if (items->stopped_early) return Err(*items->stopped_early);
  for (const fs::DirEntry& item : *items) {
    std::string entry_path = prefix + "/" + item.name;
    if (fs::is_dir(item.path)) {
      Result<fs::FileId> id = fs::file_id(item.path);
      if (!id) return Err(id.error());
      if (std::find(on_path.begin(), on_path.end(), *id) != on_path.end()) continue;
      if (Result<void> r = writer.add_directory(text::lossy_utf8(entry_path) + "/", folder_options); !r)
        return Err("Failed to add directory: " + r.error());
      on_path.push_back(*id);
      Result<void> inner = walk(writer, item.path, entry_path, file_options, on_path);
      on_path.pop_back();
      if (!inner) return inner;
    } else {
      if (Result<void> r = writer.start_file(text::lossy_utf8(entry_path), file_options); !r)
        return Err("Failed to add file entry: " + r.error());
      Result<std::string> content = fs::read_bytes(item.path);
      if (!content) return Err(content.error());
      if (Result<void> w = writer.write(*content); !w) return w;
    }
  }
  return {};
}

// Writes the project's openspec/ folder into a started archive.
Result<void> write_folder(zip::ZipWriter& writer, const std::string& source) {
  return add_directory_to_zip(writer, source, kFolder, file_entry_options());
}

Result<void> remove_existing(const std::string& path) {
  if (fs::is_symlink(path)) return fs::remove_file(path);
  return fs::remove_dir_all(path);
}

// Copies one entry into a new or truncated file.
Result<void> extract_file(zip::ZipReader& reader, std::size_t index, const std::string& out) {
  std::string folder = fs::parent(out);
  if (!folder.empty() && !fs::exists(folder))
    if (Result<void> r = fs::create_dir_all(folder); !r) return r;
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Err(fs::last_os_error());
  Result<void> copied = reader.read_entry(index, [fd](std::string_view chunk) -> Result<void> {
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err(fs::last_os_error());
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  });
  if (::close(fd) != 0 && copied) return Err(fs::last_os_error());
  return copied;
}

std::size_t depth(const std::string& path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')); }

}  // namespace

std::string project_folder_name(std::string_view path) {
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  std::string name = fs::file_name(path);
  if (name.empty()) return "project";
  return text::lossy_utf8(name);
}

std::string get_default_export_filename(const std::string& project_path) {
  return project_folder_name(project_path) + "-openspec-" + time::format_local_now("%Y-%m-%d") + ".zip";
}

Result<void> add_directory_to_zip(zip::ZipWriter& writer, const std::string& source, const std::string& prefix,
                                  const zip::EntryOptions& file_options) {
  std::vector<fs::FileId> on_path;
  if (Result<fs::FileId> id = fs::file_id(source)) on_path.push_back(*id);
  return walk(writer, source, prefix, file_options, on_path);
}

Result<void> export_openspec(const std::string& project_path, const std::string& target_path) {
  std::string source = fs::join(project_path, kFolder);
  if (!fs::exists(source)) return Err("No openspec directory found in project");
  Result<zip::ZipWriter> writer = zip::ZipWriter::create(target_path);
  if (!writer) return Err("Failed to create ZIP file: " + writer.error());
  if (Result<void> r = write_folder(*writer, source); !r) return r;
  if (Result<void> r = writer->finish(); !r) return Err("Failed to finalize ZIP: " + r.error());
  return {};
}

std::string backup_path(const std::string& backup_folder, std::string_view project_path, std::time_t when) {
  std::string stem =
      project_folder_name(project_path) + "-openspec-backup-" + time::format_local(when, "%Y-%m-%d-%H%M%S");
  std::string path = fs::join(backup_folder, stem + ".zip");
  for (int n = 2; fs::lexists(path); ++n) path = fs::join(backup_folder, stem + "-" + std::to_string(n) + ".zip");
  return path;
}

bool lies_inside_openspec(std::string_view name) {
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  return !parts.empty() && parts.front() == kFolder;
}

Result<void> import_openspec(const std::string& project_path, const std::string& zip_path) {
  std::string target = fs::join(project_path, kFolder);
  std::optional<std::string> home = home::home_dir();
  if (!home) return Err("Could not determine home directory");
  std::string backup_folder = fs::join(fs::join(*home, ".brevora"), "backups");
  if (!fs::exists(zip_path)) return Err("ZIP file does not exist");

  // The archive is read before anything is changed, and stays open while the
  // old folder goes, so an archive kept inside openspec/ still imports.
  Result<zip::ZipReader> reader = zip::ZipReader::open(zip_path);
  if (!reader) return Err("Failed to open ZIP file: " + reader.error());
  if (Result<void> r = reader->read_directory(); !r) return Err("Failed to read ZIP file: " + r.error());

  if (fs::exists(target)) {
    std::string backup = backup_path(backup_folder, project_path, std::time(nullptr));
    if (Result<void> r = fs::create_dir_all(backup_folder); !r)
      return Err("Failed to create backup directory: " + r.error());
    Result<zip::ZipWriter> writer = zip::ZipWriter::create(backup, true);
    if (!writer) return Err("Failed to create backup file: " + writer.error());
    if (Result<void> r = write_folder(*writer, target); !r) return r;
    if (Result<void> r = writer->finish(); !r) return Err("Failed to finalize backup: " + r.error());
    if (Result<void> r = remove_existing(target); !r) return Err("Failed to remove existing openspec: " + r.error());
  }

  // Folder modes wait until every entry is in place: a read-only folder
  // must not keep later entries out.
  std::vector<std::pair<std::string, uint32_t>> folder_modes;
  auto apply_folder_modes = [&] {
    std::stable_sort(folder_modes.begin(), folder_modes.end(),
                     [](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
    for (const auto& [path, mode] : folder_modes) ::chmod(path.c_str(), mode);
  };
  const std::vector<zip::ZipEntry>& entries = reader->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (Result<void> r = reader->open_entry(i); !r) {
      apply_folder_modes();
      return r;
    }
    const zip::ZipEntry& entry = entries[i];
    if (!zip::is_safe_name(entry.name) || !lies_inside_openspec(entry.name)) continue;
    std::string out = fs::join(project_path, entry.name);
    Result<void> written = entry.is_dir() ? fs::create_dir_all(out) : extract_file(*reader, i, out);
    if (!written) {
      apply_folder_modes();
      return written;
    }
    if (std::optional<uint32_t> mode = zip::unix_mode(entry)) {
      if (entry.is_dir()) {
        folder_modes.emplace_back(out, *mode & 0777);
      } else {
        ::chmod(out.c_str(), *mode & 0777);
      }
    }
  }
  apply_folder_modes();
  return {};
}

}  // namespace brevora::backup
