#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "changes/delta_parser.h"

// Merging a change's delta specs into the main specs' texts; pure (find_spec_updates only reads), any thread may call them.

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

// An operation of a plan whose text the merge does not carry over as written.
struct MergeNote {
  enum class Kind {
    kModifiedMissing,     // a MODIFIED name that no block holds: nothing is replaced
    kRemovedMissing,      // a REMOVED name that no block holds
    kRenamedMissing,      // a RENAMED `from` that no block holds while its `to` is absent too
    kAddedDiffers,        // an ADDED name already held by a block of other text, which stays
    kModifiedDropsScenarios,  // a MODIFIED block that lacks scenarios the replaced block has
  };
  Kind kind;
  std::string name;                    // the requirement (a rename's `from`)
  std::vector<std::string> scenarios;  // kModifiedDropsScenarios: the scenarios lost, in the old block's order
};

// Merges a plan into a main spec's text (an empty text starts from the new-spec
// skeleton). Kept, modified and renamed blocks stay at their places, removed
// ones go, new ones follow in plan order. A rename onto a name that another
// block already holds is skipped, so no block is ever lost. Never fails.
ApplyResult apply_delta_to_content(std::string_view present, const DeltaPlan& plan, std::string_view capability,
                                   std::string_view change_id);

// The same merge; also appends to `notes`, in the order the merge meets them
// (renames, removals, modifications, additions), what of the plan it does not
// carry over as written. An ADDED block whose text equals the present one
// (line ends normalised, trace blocks and a closing "---" line taken out,
// both ends trimmed) counts as applied already.
ApplyResult apply_delta_to_content(std::string_view present, const DeltaPlan& plan, std::string_view capability,
                                   std::string_view change_id, std::vector<MergeNote>& notes);

}  // namespace brevora::changes
