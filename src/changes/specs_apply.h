#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "changes/delta_parser.h"

// Merging a change's delta specs into the texts of the main specs.

namespace brevora::changes {

// One delta spec of a change and the main spec it targets.
struct SpecUpdate {
  std::string delta_path;   // <change>/specs/<capability>/spec.md
  std::string target_path;  // <main specs>/<capability>/spec.md
  std::string capability;   // the folder's name (invalid UTF-8 replaced)
  bool exists = false;      // the target existed when the list was made
};

// A merged main spec and how many operations of the plan took effect.
struct ApplyResult {
  std::string content;
  uint64_t added = 0;
  uint64_t modified = 0;
  uint64_t removed = 0;
  uint64_t renamed = 0;
};

// The delta specs of a change (sub-folders of <change>/specs holding a
// spec.md), in listing order. A missing or unlistable folder gives none.
std::vector<SpecUpdate> find_spec_updates(const std::string& change_folder, const std::string& main_specs_folder);

// Merges a plan into a main spec's text (an empty text starts from the new-spec
// skeleton). Kept, modified and renamed blocks stay at their places, removed
// ones go, new ones follow in plan order. A rename onto a name that another
// block already holds is skipped, so no block is ever lost. Never fails.
ApplyResult apply_delta_to_content(std::string_view present, const DeltaPlan& plan, std::string_view capability,
                                   std::string_view change_id);

}  // namespace brevora::changes
