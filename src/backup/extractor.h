#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "backup/zip/zip_reader.h"
#include "util/result.h"

// Writing an archive's chosen entries into a new folder tree without following any link.

namespace brevora::backup {

// An entry to extract: its index and its path below openspec/, its parts
// joined by "/" (a deep tree's archive holds many long names).
struct PlannedEntry {
  std::size_t index;
  std::string below;
  bool folder;
};

// Writes the planned entries (in the archive's order) below the open folder
// `root`, which the caller holds. Every entry of the archive is opened in
// turn, those skipped too, so a damaged or encrypted entry fails the
// extraction where it stands. Folders and files are made one component at a
// time through descriptors, never following a link: a link that turns up on
// the way (put there by another process) fails the entry. A file's mode
// keeps its permission bits (a link entry becomes a plain 0644 file; set-id
// and sticky bits are dropped), within what `root`'s own mode allows; a
// second entry of the same name replaces the first one's bytes. Folder modes
// narrower than `root`'s are applied last, deepest first, so a read-only
// folder keeps no later entry out; a mode that cannot be applied is ignored.
// Trees of any depth take a bounded number of descriptors. Any thread may
// call it, with a `reader` that no other thread uses meanwhile.
[[nodiscard]] Result<void> extract_entries(zip::ZipReader& reader, const std::vector<PlannedEntry>& plan, int root);

}  // namespace brevora::backup
