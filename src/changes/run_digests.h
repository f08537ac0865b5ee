#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/write_scope.h"

// The digests file of an unfinished snapshot: what the run writes, so that
// its undo can tell its texts from the user's; called on the command thread,
// under the project's lock.
//
// `<snapshot>/digests.json` is a compact JSON object:
//   "specs": {capability: SHA-256 of the main spec text the run writes}
//   "tasks.md": SHA-256 of the ticked tasks.md (when the run ticks)
//   "kept": [capability, ...] whose record (saved copy or created-list entry)
//           comes from an earlier run that was undone while the user had
//           changed that main spec since; for such a capability the run
//           keeps the text before it in `<snapshot>/before_run/<capability>/spec.md`.
// A run records each digest on disk before it writes the text. A snapshot
// without the file was written before digests were recorded.

namespace brevora::changes {

struct RunDigests {
  std::map<std::string, std::string> specs;  // capability -> SHA-256 hex of the text written
  std::optional<std::string> tasks;          // SHA-256 hex of the ticked tasks.md
  std::vector<std::string> kept;             // capabilities whose record an earlier run left
};

// `<snapshot>/digests.json`.
std::string digests_path(const std::string& snapshot);

// `<snapshot>/before_run`, and the text of a kept capability before the run
// in it: `<snapshot>/before_run/<capability>/spec.md`.
std::string before_run_folder(const std::string& snapshot);
std::string before_run_path(const std::string& snapshot, std::string_view capability);

// The digests of the snapshot, none when it has no digests file. Fails with
// "Failed to read digests.json: {error}" or "Failed to parse digests.json: {error}".
[[nodiscard]] Result<std::optional<RunDigests>> read_digests(const std::string& snapshot);

// Replaces the digests file of the snapshot with `digests`, the file synced.
// Fails with "Failed to write digests.json: {error}".
[[nodiscard]] Result<void> write_digests(const fs::WriteScope& scope, const std::string& snapshot,
                                         const RunDigests& digests);

// True when `capability` is in `kept`.
bool is_kept(const RunDigests& digests, std::string_view capability);

}  // namespace brevora::changes
