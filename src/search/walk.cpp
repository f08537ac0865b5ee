#include "search/walk.h"

#include <algorithm>
#include <vector>

#include "util/data_folder.h"
#include "util/fs.h"
#include "util/temp_files.h"

namespace brevora::search {
namespace {

void descend(const std::string& folder, const std::function<void(const std::string&)>& visit,
             std::vector<fs::FileId>& on_path) {
  auto entries = fs::list_dir(folder);
  if (!entries) return;
  for (const fs::DirEntry& entry : *entries) {
    if (data_folder::deleting_id(entry.name) || temp_files::is_temporary(entry.name)) continue;
    if (fs::is_dir(entry.path)) {
      auto id = fs::file_id(entry.path);
      if (!id || std::find(on_path.begin(), on_path.end(), *id) != on_path.end()) continue;
      on_path.push_back(*id);
      descend(entry.path, visit, on_path);
      on_path.pop_back();
    } else if (fs::extension(entry.path) == "md") {
      visit(entry.path);
    }
  }
}

}  // namespace

void for_each_markdown_file(const std::string& folder, const std::function<void(const std::string& path)>& visit) {
  std::vector<fs::FileId> on_path;
  if (auto id = fs::file_id(folder)) on_path.push_back(*id);
  descend(folder, visit, on_path);
}

}  // namespace brevora::search
