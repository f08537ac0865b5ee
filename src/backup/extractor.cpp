#include "backup/extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "util/folder_chain.h"
#include "util/fs.h"

namespace brevora::backup {

namespace {

std::string not_regular(const std::string& path) { return path + " is not a regular file"; }

// The parts of a path joined by "/"; none for "".
std::vector<std::string_view> parts_of(std::string_view below) {
  std::vector<std::string_view> parts;
  while (!below.empty()) {
    std::size_t slash = below.find('/');
    parts.push_back(below.substr(0, slash));
    if (slash == std::string_view::npos) break;
    below.remove_prefix(slash + 1);
  }
  return parts;
}

// The permission bits an entry's mode gives: a link entry becomes a plain
// 0644 file; set-id and sticky bits are dropped.
mode_t permissions(uint32_t mode) {
  if ((mode & 0170000) == 0120000) return 0644;
  return static_cast<mode_t>(mode & 0777);
}

// Writes entries below the new tree's root folder through descriptors, one
// component at a time, never following a link: a link that turns up on the
// way (put there by another process) fails the entry.
class Extractor {
 public:
  // `root` is the open root folder, held by the caller.
  explicit Extractor(int root) : root_(root), chain_(root) {}

  Result<void> start() {
    // The new folder's mode is 0777 less the creation mask (the umask, or a
    // default ACL): the most any extracted mode may keep.
    struct stat st;
    if (::fstat(root_, &st) != 0) return Err(fs::last_os_error());
    allowed_ = st.st_mode & 0777;
    return {};
  }

  Result<void> folder(const PlannedEntry& item, std::optional<uint32_t> mode) {
    const std::vector<std::string_view> parts = parts_of(item.below);
    Result<int> fd = open_folder(parts, parts.size());
    if (!fd) return Err(fd.error());
    if (mode) {
      mode_t wanted = static_cast<mode_t>(*mode & 0777) & allowed_;
      // Folders are made with every allowed bit; only a narrower mode waits
      // until the end, so that a read-only folder keeps no later entry out.
      if (wanted != allowed_) folder_modes_.emplace_back(item.below, wanted);
    }
    return {};
  }

  Result<void> file(zip::ZipReader& reader, const PlannedEntry& item, std::optional<uint32_t> mode) {
    const std::vector<std::string_view> parts = parts_of(item.below);
    Result<int> parent = open_folder(parts, parts.size() - 1);
    if (!parent) return Err(parent.error());
    const std::string file_name(parts.back());
    const char* name = file_name.c_str();
    mode_t perm = mode ? permissions(*mode) : 0666;
    int fd = ::openat(*parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
    if (fd < 0 && errno == EEXIST) {
      // A second entry of the same name replaces the first one's bytes.
      fd = ::openat(*parent, name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0 && !regular(fd)) {
        ::close(fd);
        return Err(not_regular(name));
      }
      // The mode is applied where it can be, as every entry's mode is.
      if (fd >= 0 && mode) (void)::fchmod(fd, perm & allowed_);
    }
    if (fd < 0) return Err(fs::last_os_error());
    Result<void> copied = reader.read_entry(item.index, [fd](std::string_view chunk) -> Result<void> {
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

  // Applies the folder modes held back, deepest first. A failure here is
  // ignored, as for any entry's mode.
  void finish() {
    auto depth = [](const std::string& below) { return std::count(below.begin(), below.end(), '/'); };
    std::stable_sort(folder_modes_.begin(), folder_modes_.end(),
                     [&](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
    for (const auto& [below, mode] : folder_modes_) {
      const std::vector<std::string_view> parts = parts_of(below);
      Result<int> fd = open_folder(parts, parts.size());
      if (fd) (void)::fchmod(*fd, mode);
    }
  }

 private:
  static bool regular(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }

  // The descriptor of the folder made of the first `count` components,
  // creating what is missing, valid until the next call. The way down to
  // the last entry's folder is kept, so the entries of one folder cost no
  // open at all, with a bounded number of descriptors at any depth.
  Result<int> open_folder(const std::vector<std::string_view>& below, std::size_t count) {
    std::size_t same = 0;
    while (same < names_.size() && same < count && names_[same] == below[same]) ++same;
    Result<void> up = chain_.back_to(same);
    names_.resize(chain_.depth());
    if (!up) return Err(up.error());
    for (std::size_t i = same; i < count; ++i) {
      const std::string name(below[i]);
      if (::mkdirat(chain_.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) return Err(fs::last_os_error());
      if (Result<void> in = chain_.enter(name, {}); !in) return Err(in.error());
      names_.push_back(name);
    }
    return chain_.fd();
  }

  int root_;
  mode_t allowed_ = 0777;
  fs::FolderChain chain_;
  std::vector<std::string> names_;  // the way down that chain_ holds
  std::vector<std::pair<std::string, mode_t>> folder_modes_;
};

}  // namespace

Result<void> extract_entries(zip::ZipReader& reader, const std::vector<PlannedEntry>& plan, int root) {
  Extractor out(root);
  if (Result<void> r = out.start(); !r) return r;
  auto next = plan.begin();
  for (std::size_t i = 0; i < reader.entries().size(); ++i) {
    if (Result<void> r = reader.open_entry(i); !r) return r;
    if (next == plan.end() || next->index != i) continue;
    const PlannedEntry& item = *next++;
    std::optional<uint32_t> mode = zip::unix_mode(reader.entries()[item.index]);
    Result<void> written = item.folder ? out.folder(item, mode) : out.file(reader, item, mode);
    if (!written) return written;
  }
  out.finish();
  return {};
}

}  // namespace brevora::backup
