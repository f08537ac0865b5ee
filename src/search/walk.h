#pragma once

#include <functional>
#include <string>

// Walking a folder tree for its Markdown files; reads only, any thread may call it.

namespace brevora::search {

// Calls `visit` with the path of every file whose extension is exactly "md"
// below `folder`, in listing order, following links but never into a folder
// already on the current descent, so link cycles end. Unlistable folders,
// unreadable entries and what an interrupted deletion of an archived change
// left (archive_name::deleting_name) are skipped. Any depth, with a bounded
// number of descriptors open.
void for_each_markdown_file(const std::string& folder, const std::function<void(const std::string& path)>& visit);

}  // namespace brevora::search
