#include "backup/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "backup/archive_file.h"
#include "backup/extractor.h"
#include "backup/staging_folder.h"
#include "backup/zip/zip_reader.h"
#include "util/folder_chain.h"
#include "util/durable.h"
#include "util/fs.h"
#include "util/home.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace brevora::backup {

namespace {

constexpr const char* kFolder = "openspec";
constexpr std::size_t kCopyChunk = 1 << 18;
// The longest name of one folder entry the file systems take.
constexpr std::size_t kNameMax = 255;

zip::EntryOptions file_entry_options() {
  zip::EntryOptions options;
  options.method = 8;
  options.level = 6;
  options.unix_mode = 0100644;
  options.time = std::time(nullptr);
  return options;
}

std::string not_regular(const std::string& path) { return path + " is not a regular file"; }

// Streams the regular file `file` of the open folder `folder` (`path` in
// messages) into a new entry. The file is opened without blocking and
// checked again on its descriptor, so a FIFO or device that takes its place
// meanwhile is never read.
Result<void> add_file(zip::ZipWriter& writer, int folder, const std::string& file, const std::string& path,
                      const std::string& name, zip::EntryOptions options, std::vector<char>& buffer) {
  int fd = ::openat(folder, file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Err(fs::last_os_error());
  struct stat st;
  Result<void> result;
  if (::fstat(fd, &st) != 0) {
    result = Err(fs::last_os_error());
  } else if (!S_ISREG(st.st_mode)) {
    result = Err(not_regular(path));
  } else {
    options.size_hint = static_cast<uint64_t>(st.st_size);
    if (Result<void> r = writer.start_file(name, options); !r) result = Err("Failed to add file entry: " + r.error());
  }
  while (result) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = Err(fs::last_os_error());
    } else if (n == 0) {
      break;
    } else {
      result = writer.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
  }
  ::close(fd);
  return result;
}

fs::FileId id_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The walk of add_directory_to_zip, through folder descriptors, so that it
// reaches any depth with a bounded number of them open.
struct Walk {
  zip::ZipWriter& writer;
  const zip::EntryOptions& file_options;
  std::vector<char> buffer = std::vector<char>(kCopyChunk);

  // One folder on the way down: its listing, how far it has been taken, its
  // path (for messages) and its entry-name prefix.
  struct Level {
    std::vector<std::string> names;
    std::size_t next = 0;
    std::string path;
    std::string prefix;
  };

  Result<void> tree(int top, const std::string& source, const std::string& prefix) {
    zip::EntryOptions folder_options;
    folder_options.method = 0;
    folder_options.unix_mode = 040755;
    folder_options.time = std::time(nullptr);

    fs::FolderChain chain(top);
    std::vector<Level> levels;
    auto take = [&](std::string path, std::string entry_prefix) -> Result<void> {
      Result<std::vector<std::string>> names = fs::folder_names(chain.fd());
      if (!names) return Err(names.error());
      levels.push_back({std::move(*names), 0, std::move(path), std::move(entry_prefix)});
      return {};
    };
    if (Result<void> r = take(source, prefix); !r) return r;
    while (!levels.empty()) {
      if (levels.back().next == levels.back().names.size()) {
        levels.pop_back();
        if (!levels.empty())
          if (Result<void> up = chain.back_to(chain.depth() - 1); !up) return up;
        continue;
      }
      Level& level = levels.back();
      const std::string name = level.names[level.next++];
      const std::string entry_path = level.prefix + "/" + name;
      const std::string item_path = fs::join(level.path, name);
      struct stat st;
      if (::fstatat(chain.fd(), name.c_str(), &st, 0) != 0) return Err(fs::last_os_error());
      if (S_ISDIR(st.st_mode)) {
        if (chain.on_chain(id_of(st))) continue;
        if (Result<void> r = writer.add_directory(entry_path + "/", folder_options); !r)
          return Err("Failed to add directory: " + r.error());
        if (Result<void> in = chain.enter(name, {.follow = true, .expect = id_of(st)}); !in) return in;
        if (Result<void> r = take(item_path, entry_path); !r) return r;
      } else if (!S_ISREG(st.st_mode)) {
        return Err(not_regular(item_path));
      } else if (id_of(st) == writer.output_file()) {
        continue;  // the archive being written, when it lies in the folder
      } else if (Result<void> r = add_file(writer, chain.fd(), name, item_path, entry_path,
                                           file_options, buffer);
                 !r) {
        return r;
      }
    }
    return {};
  }
};

// Writes the project's openspec/ folder into a started archive.
Result<void> write_folder(zip::ZipWriter& writer, const std::string& source) {
  return add_directory_to_zip(writer, source, kFolder, file_entry_options());
}

// "4 GiB", "512 MiB", "1000 bytes": the largest unit that divides `bytes`.
std::string size_text(uint64_t bytes) {
  struct Unit { uint64_t size; const char* name; };
  const Unit units[] = {{uint64_t{1} << 30, "GiB"}, {uint64_t{1} << 20, "MiB"}, {uint64_t{1} << 10, "KiB"}};
  for (const Unit& u : units)
    if (bytes >= u.size && bytes % u.size == 0) return std::to_string(bytes / u.size) + " " + u.name;
  return std::to_string(bytes) + " bytes";
}

// The entries to extract and the sum of their declared sizes.
struct Extraction {
  std::vector<PlannedEntry> plan;
  uint64_t expanded = 0;
};

// Picks the entries to extract and checks what they would write.
Result<Extraction> plan_extraction(const std::vector<zip::ZipEntry>& entries, const ImportLimits& limits) {
  std::vector<PlannedEntry> plan;
  uint64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::ZipEntry& entry = entries[i];
    std::optional<std::vector<std::string>> below = path_below_openspec(entry.name, entry.is_dir());
    if (!below) continue;
    for (const std::string& part : *below) {
      if (part.size() <= kNameMax) continue;
      // Refused before anything is written: no file system takes such a name.
      const std::string shown = text::lossy_utf8(entry.name.substr(0, 200)) + (entry.name.size() > 200 ? "..." : "");
      return Err("The archive holds a name with a part longer than 255 bytes: " + shown);
    }
    if (!entry.is_dir()) total = entry.size > UINT64_MAX - total ? UINT64_MAX : total + entry.size;
    std::string joined;
    for (const std::string& part : *below) joined += (joined.empty() ? "" : "/") + part;
    plan.push_back({i, std::move(joined), entry.is_dir()});
  }
  if (!entries.empty() && plan.empty()) return Err("The archive holds no openspec/ folder");
  if (total > limits.max_expanded_bytes)
    return Err("The archive would expand to " + std::to_string(total) + " bytes; the limit is " +
               size_text(limits.max_expanded_bytes));
  return Extraction{std::move(plan), total};
}

// The space free to the user on the file system that holds `path`, or, for a
// path not made yet, its nearest folder that is there; none when the file
// system cannot be asked.
std::optional<uint64_t> free_space(std::string path) {
  struct statvfs st;
  while (::statvfs(path.c_str(), &st) != 0) {
    const int error = errno;
    std::string up = fs::parent(path);
    if (error != ENOENT || up.empty() || up == path) return std::nullopt;
    path = std::move(up);
  }
  uint64_t bytes;
  if (__builtin_mul_overflow(static_cast<uint64_t>(st.f_bavail), static_cast<uint64_t>(st.f_frsize), &bytes))
    return UINT64_MAX;
  return bytes;
}

// Refuses an archive that would fill the project's disk: the staging folder
// holds the whole new tree while the old one still stands. Where the free
// space cannot be known, the writes themselves find out.
Result<void> check_free_space(const std::string& project_path, uint64_t expanded, const ImportLimits& limits) {
  std::optional<uint64_t> free = limits.free_bytes ? limits.free_bytes : free_space(project_path);
  if (!free || expanded <= *free) return {};
  return Err("The archive expands to " + size_text(expanded) + ", more than the " + size_text(*free) +
             " free on the disk");
}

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
  struct stat st;
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  int top = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return Err(fs::last_os_error());
  Walk walk{writer, file_options};
  Result<void> walked = walk.tree(top, source, prefix);
  ::close(top);
  return walked;
}

namespace {

Result<void> export_from(const Project& project, const std::string& target_path) {
  if (Result<void> ok = fs::check_path(project.path()); !ok) return Err(ok.error());
  if (Result<void> ok = fs::check_path(target_path); !ok) return Err(ok.error());
  std::string source = project.openspec();
  if (!fs::exists(source)) return Err("No openspec directory found in project");
  Result<std::string> target = resolve_links(target_path);
  if (!target) return Err("Failed to create ZIP file: " + target.error());
  struct stat st;
  if (::stat(target->c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Err("Failed to create ZIP file: " +
               (S_ISDIR(st.st_mode) ? fs::os_error_text(EISDIR) : not_regular(target_path)));
  Result<PendingArchive> out = PendingArchive::create(*target);
  if (!out) return Err("Failed to create ZIP file: " + out.error());
  if (Result<void> r = write_folder(out->writer(), source); !r) return r;
  if (Result<void> r = out->replace(); !r) return Err("Failed to finalize ZIP: " + r.error());
  return {};
}

}  // namespace

Result<void> export_openspec(const Project& project, const std::string& target_path) {
  Result<void> done = export_from(project, target_path);
  if (!done) return Err(project.shown(std::move(done.error())));
  return done;
}

std::string backup_file_name(std::string_view project_path, std::time_t when, int attempt) {
  std::string stem =
      project_folder_name(project_path) + "-openspec-backup-" + time::format_local(when, "%Y-%m-%d-%H%M%S");
  return attempt <= 1 ? stem + ".zip" : stem + "-" + std::to_string(attempt) + ".zip";
}

std::optional<std::vector<std::string>> path_below_openspec(std::string_view name, bool is_folder) {
  if (!zip::is_safe_name(name)) return std::nullopt;
  std::vector<std::string> parts;
  bool top = true;
  while (!name.empty()) {
    std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (top) {
      if (part != kFolder) return std::nullopt;
      top = false;
      continue;
    }
    parts.emplace_back(part);
  }
  if (top || (parts.empty() && !is_folder)) return std::nullopt;
  return parts;
}

// Saves the project's openspec/ folder as a new archive in the backup folder.
// `project_path` names the backup, as the user knows the project.
Result<void> make_backup(const std::string& project_path, const std::string& source, const std::string& backup_folder) {
  std::time_t now = std::time(nullptr);
  if (Result<void> r = fs::create_dir_all(backup_folder); !r)
    return Err("Failed to create backup directory: " + r.error());
  Result<PendingArchive> out = PendingArchive::create(fs::join(backup_folder, backup_file_name(project_path, now, 1)));
  if (!out) return Err("Failed to create backup file: " + out.error());
  if (Result<void> r = write_folder(out->writer(), source); !r) return r;
  Result<std::string> published = out->publish_new(
      [&](int attempt) { return fs::join(backup_folder, backup_file_name(project_path, now, attempt)); });
  if (!published) return Err("Failed to finalize backup: " + published.error());
  // A backup folder made just now is named on disk too.
  if (Result<void> r = durable::sync_folders({fs::parent(fs::parent(backup_folder)), fs::parent(backup_folder)}); !r)
    return Err("Failed to finalize backup: " + r.error());
  return {};
}

namespace {

Result<void> import_into(const Project& project, const std::string& zip_path, const ImportLimits& limits) {
  if (Result<void> ok = fs::check_path(project.path()); !ok) return Err(ok.error());
  if (Result<void> ok = fs::check_path(zip_path); !ok) return Err(ok.error());
  const std::string& project_path = project.root();
  std::string target = project.openspec();
  recover_interrupted_import(project_path);
  std::optional<std::string> home = home::home_dir();
  if (!home) return Err("Could not determine home directory");
  std::string backup_folder = fs::join(fs::join(*home, ".brevora"), "backups");
  if (!fs::exists(zip_path)) return Err("ZIP file does not exist");

  // The archive is read and checked before anything is changed, and read
  // before the new tree is swapped in, so an archive kept inside openspec/
  // still imports.
  Result<zip::ZipReader> reader = zip::ZipReader::open(zip_path);
  if (!reader) return Err("Failed to open ZIP file: " + reader.error());
  if (Result<void> r = reader->read_directory(); !r) return Err("Failed to read ZIP file: " + r.error());
  // Entries that share their bytes would expand one body many times over.
  Result<bool> overlap = reader->entries_overlap();
  if (!overlap) return Err("Failed to read ZIP file: " + overlap.error());
  if (*overlap) return Err("The archive's entries overlap: it is not a valid zip file");
  Result<Extraction> plan = plan_extraction(reader->entries(), limits);
  if (!plan) return Err(plan.error());
  if (Result<void> r = check_free_space(project_path, plan->expanded, limits); !r) return r;

  // Where the old folder cannot give way (a project folder that takes no
  // new name, say), the failure is its removal's.
  std::string cannot_replace;
  if (fs::lexists(target)) {
    if (Result<void> r = make_backup(project.path(), target, backup_folder); !r) return r;
    cannot_replace = "Failed to remove existing openspec: ";
    // Only a folder or a link at openspec/ is ever replaced.
    if (!fs::is_symlink(target) && !fs::is_dir(target)) return Err(cannot_replace + fs::os_error_text(ENOTDIR));
  }

  Result<StagingFolder> staging = StagingFolder::create(project_path);
  if (!staging) return Err(cannot_replace + staging.error());
  if (Result<void> r = extract_entries(*reader, plan->plan, staging->fd()); !r) return r;
  // Every extracted file reaches the disk before the new tree takes
  // openspec/'s place, in one sync of the file system rather than one per
  // file: a power cut must not keep the swap without the files.
  if (Result<void> r = durable::sync_file_systems({staging->path()}); !r) return r;
  Result<bool> replaced = staging->swap_in();
  if (!replaced) return Err(cannot_replace + replaced.error());
  // The new tree is in place, so the import has succeeded. The old tree goes
  // only once the swap is on disk; where that or its removal fails, it waits
  // under its hidden name for the next import's recovery to remove it.
  if (*replaced && staging->sync_swap()) {
    if (Result<void> r = staging->remove(); !r)
      log::warn("backup::import", "Failed to remove the replaced openspec tree " + staging->path() + ": " + r.error());
  }
  return {};
}

}  // namespace

Result<void> import_openspec(const Project& project, const std::string& zip_path, const ImportLimits& limits) {
  Result<void> done = import_into(project, zip_path, limits);
  if (!done) return Err(project.shown(std::move(done.error())));
  return done;
}

}  // namespace brevora::backup
