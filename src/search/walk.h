#pragma once

#include <functional>
#include <string>

// Walking a folder tree for its Markdown files.

namespace brevora::search {

// Calls `visit` with the path of every file whose extension is exactly "md"
// below `folder`, in listing order, descending into folders (symbolic links
// followed) but never into a folder already on the current descent, so link
// cycles end. Folders that cannot be listed and entries that cannot be read
// are skipped, and so is the leftover of an archived change's interrupted
// deletion (archive_name::deleting_name), which is no document. The walk goes
// through folder descriptors, to any depth, with a bounded number open.
void for_each_markdown_file(const std::string& folder, const std::function<void(const std::string& path)>& visit);

}  // namespace brevora::search
