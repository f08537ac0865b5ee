#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

// The dry run of an archive and the validation reports of changes and delta specs; called on the command thread, reading only.

namespace brevora::changes {

// One capability of an archive preview: the counts the merge would apply.
struct SpecUpdateInfo {
  std::string capability;
  bool exists = false;
  uint64_t added = 0;
  uint64_t modified = 0;
  uint64_t removed = 0;
  uint64_t renamed = 0;
};

struct ArchivePreview {
  std::string change_id;
  std::vector<SpecUpdateInfo> spec_updates;
  uint64_t incomplete_tasks = 0;
  // "{capability}: {text}": the validator's findings, then what the merge
  // would not apply as written (or why the main spec cannot be read).
  std::vector<std::string> warnings;
  bool has_delta_specs = false;
};

struct ChangeValidateResult {
  bool is_valid = true;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

struct DeltaSpecValidationResult {
  bool is_valid = false;
  std::vector<std::string> errors;
  bool has_content = false;
};

// The dry run of an archive; writes nothing. Fails when the change is missing
// or a delta spec cannot be read or parsed. Warns, per capability, of each
// operation the merge would drop or leave unapplied, in merge order
// (specs_apply.h). It counts from the main specs as they stand, as recovery
// (recovery.h) left them and the next archive merges; after an interrupted
// archive of an earlier version, from the specs as they were before it
// (snapshot.h). The project path is resolved once: every read is of the
// folder it named when the call began.
[[nodiscard]] Result<ArchivePreview> preview_archive(const std::string& project, const std::string& change_id);

// A change's validation report; fails only when the change is missing.
// Reads only the folder the project path named when the call began.
[[nodiscard]] Result<ChangeValidateResult> validate_change_cmd(const std::string& project,
                                                               const std::string& change_id);

// Validates delta-spec text held by an editor. Never fails.
DeltaSpecValidationResult validate_delta_spec_content(const std::string& content);

Json to_json(const SpecUpdateInfo& info);
Json to_json(const ArchivePreview& preview);
Json to_json(const ChangeValidateResult& result);
Json to_json(const DeltaSpecValidationResult& result);

}  // namespace brevora::changes
