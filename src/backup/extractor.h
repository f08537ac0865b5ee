#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "backup/zip/zip_reader.h"
#include "util/result.h"

// Extracting chosen archive entries without following links; any thread, with a reader no other thread uses meanwhile.

namespace brevora::backup {

// An entry to extract: its index and its path below openspec/, its parts
// joined by "/" (a deep tree's archive holds many long names).
struct PlannedEntry {
  std::size_t index;
  std::string below;
  bool folder;
};

// Writes the planned entries (in the archive's order) below the open folder
// `root`. Every entry is opened, skipped ones too, so a damaged or encrypted
// entry fails the extraction. Each component is made through descriptors,
// never following a link: a link that appears on the way fails the entry. A
// file keeps its permission bits within `root`'s mode (a link entry becomes
// a plain 0644 file; set-id and sticky bits are dropped); a repeated name
// replaces the earlier bytes. Narrower folder modes are applied last, deepest
// first; one that cannot be applied is ignored. On failure what was written
// stays below `root`. Any depth, with a bounded number of descriptors.
[[nodiscard]] Result<void> extract_entries(zip::ZipReader& reader, const std::vector<PlannedEntry>& plan, int root);

}  // namespace brevora::backup
