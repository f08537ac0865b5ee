#include "search/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "util/archive_name.h"
#include "util/folder_chain.h"
#include "util/fs.h"
#include "util/temp_files.h"

namespace brevora::search {
namespace {

// One folder on the way down: its listing, how far it has been taken, and
// its path.
struct Level {
  std::vector<std::string> names;
  std::size_t next = 0;
  std::string path;
};

// Walks the tree below the open folder `top` through folder descriptors, so
// that any depth is reached with a bounded number of them open.
void walk(int top, const std::string& folder, const std::function<void(const std::string&)>& visit) {
  fs::FolderChain chain(top);
  std::vector<Level> levels;
  auto names = fs::folder_names(top);
  if (!names) return;
  levels.push_back({std::move(*names), 0, folder});
  while (!levels.empty()) {
    if (levels.back().next == levels.back().names.size()) {
      levels.pop_back();
      if (!levels.empty() && !chain.back_to(chain.depth() - 1)) return;
      continue;
    }
    Level& level = levels.back();
    const std::string name = level.names[level.next++];
    const std::string path = fs::join(level.path, name);
    if (archive_name::is_hidden(name) || temp_files::is_temporary(name)) continue;
    struct stat st;
    if (::fstatat(chain.fd(), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
      fs::FileId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
      if (chain.on_chain(id) || !chain.enter(name, {.follow = true, .expect = id})) continue;
      auto inner = fs::folder_names(chain.fd());
      if (!inner) {
        if (!chain.back_to(chain.depth() - 1)) return;
        continue;
      }
      levels.push_back({std::move(*inner), 0, path});
    } else if (fs::extension(name) == "md") {
      visit(path);
    }
  }
}

}  // namespace

void for_each_markdown_file(const std::string& folder, const std::function<void(const std::string& path)>& visit) {
  if (!fs::check_path(folder)) return;
  int top = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return;
  walk(top, folder, visit);
  ::close(top);
}

}  // namespace brevora::search
