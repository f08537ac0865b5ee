/*
 * Writes an archive under a temporary name in its destination's folder and renames it into place,
 * so a final name only ever receives a finished archive. create clears temporaries that killed
 * writes of the same path left, makes a fresh one, opens a ZipWriter on it and takes its lock. The
 * caller fills writer(), then calls replace to overwrite the final path or publish_new to take the
 * first free candidate name. published_ decides whether the destructor deletes the temporary;
 * resolve_links gives the real path a write would reach.
 */
#include "backup/archive_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/durable.h"
#include "util/fs.h"
#include "util/temp_files.h"

namespace brevora::backup {

namespace {

// How many links resolve_links follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// Gives `from` the name `to` unless something holds it (EEXIST then).
// Where the file system has no exclusive rename, a hard link does the same.
int rename_exclusive(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means this file system or kernel lacks RENAME_NOREPLACE, so the link fallback
  // runs; any other error, EEXIST included, is answered as it is.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // link also fails with EEXIST when the name is taken, so the fallback never replaces a file
  // either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

std::string folder_of(const std::string& path) {
  std::string folder = fs::parent(path);
  // A bare file name has no parent, so its folder is the current one.
  return folder.empty() ? "." : folder;
}

}  // namespace

Result<std::string> resolve_links(const std::string& path) {
  std::string current = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st;
    // A missing path or a non-link ends the walk, so a target not yet made resolves to itself.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char target[4096];
    ssize_t n = ::readlink(current.c_str(), target, sizeof target);
    if (n < 0) return Err(fs::last_os_error());
    // readlink neither terminates nor reports truncation, so a reply that fills the whole buffer
    // is treated as a cut-off target.
    if (static_cast<std::size_t>(n) == sizeof target) return Err(fs::os_error_text(ENAMETOOLONG));
    std::string folder = fs::parent(current);
    current = fs::join(folder.empty() ? "." : folder, std::string(target, static_cast<std::size_t>(n)));
  }
  return Err(fs::os_error_text(ELOOP));
}

PendingArchive::PendingArchive(std::string temp, std::string final_path, zip::ZipWriter writer)
    : temp_(std::move(temp)), final_(std::move(final_path)), writer_(std::move(writer)) {}

PendingArchive::PendingArchive(PendingArchive&& other) noexcept
    : temp_(std::move(other.temp_)),
      final_(std::move(other.final_)),
      writer_(std::move(other.writer_)),
      held_(std::move(other.held_)),
      published_(other.published_) {
  // The source now owns nothing, so marking it published keeps its destructor from unlinking the
  // temporary this object has taken over.
  other.published_ = true;
}

PendingArchive::~PendingArchive() {
  // The writer is ended before its file is unlinked.
  writer_.reset();
  if (!published_) ::unlink(temp_.c_str());
}

Result<PendingArchive> PendingArchive::create(const std::string& final_path) {
  std::string folder = fs::parent(final_path);
  if (folder.empty()) folder = ".";
  // What a killed write of this archive left.
  temp_files::for_each_abandoned(folder, fs::file_name(final_path),
                                 [](const std::string& path) { ::unlink(path.c_str()); });
  Result<std::string> name = temp_files::fresh_name(fs::file_name(final_path));
  if (!name) return Err(name.error());
  std::string temp = fs::join(folder, *name);
  Result<zip::ZipWriter> writer = zip::ZipWriter::create(temp, true);
  if (!writer) return Err(writer.error());
  Result<temp_files::TempLock> held = temp_files::lock_path(temp);
  if (!held) {
    ::unlink(temp.c_str());
    return Err(held.error());
  }
  PendingArchive pending(std::move(temp), final_path, std::move(*writer));
  pending.held_ = std::move(*held);
  return pending;
}

Result<void> PendingArchive::replace() {
  if (Result<void> r = writer_->finish(); !r) return r;
  struct stat st;
  // Only when a file already stands at the final path are its mode bits copied; otherwise the
  // temporary keeps the mode it was created with.
  if (::stat(final_.c_str(), &st) == 0 && ::chmod(temp_.c_str(), st.st_mode & 07777) != 0)
    return Err(fs::last_os_error());
  if (::rename(temp_.c_str(), final_.c_str()) != 0) return Err(fs::last_os_error());
  published_ = true;
  // The new name on disk too; the archive is in place whether or not that
  // sync succeeds.
  (void)durable::sync_folder(folder_of(final_));
  return {};
}

Result<std::string> PendingArchive::publish_new(const std::function<std::string(int)>& candidate) {
  if (Result<void> r = writer_->finish(); !r) return Err(r.error());
  // With candidates 1 and 2 taken, the archive gets candidate(3); the loop ends only on success or
  // an error other than EEXIST.
  for (int n = 1;; ++n) {
    std::string path = candidate(n);
    int err = rename_exclusive(temp_, path);
    if (err == EEXIST) continue;
    if (err != 0) return Err(fs::os_error_text(err));
    published_ = true;
    // The name on disk before the caller relies on the archive.
    if (Result<void> r = durable::sync_folder(folder_of(path)); !r) return Err(r.error());
    return path;
  }
}

}  // namespace brevora::backup
