/*
 * Builds the dry-run report of an archive and the validation reports of a change or of editor-held
 * delta-spec text, writing nothing. preview_in reads each capability's delta spec, parses and
 * validates it, and picks the merge base through the unfinished snapshot. It then runs the merge
 * in memory to count what it would apply. validate_in only parses and validates, collecting
 * failures instead of stopping. The public entry points open the project once and pass the inner
 * result through Project::shown; the to_json overloads turn the reports into JSON objects.
 */
#include "changes/preview.h"

#include <optional>

#include "changes/archive.h"
#include "changes/delta_parser.h"
#include "changes/snapshot.h"
#include "changes/specs_apply.h"
#include "changes/validator.h"
#include "util/fs.h"
#include "util/layout.h"
#include "util/project.h"
#include "util/text.h"

namespace brevora::changes {

namespace {

std::string change_folder_of(const std::string& project, const std::string& change_id) {
  return layout::change(project, change_id);
}

bool change_exists(const std::string& folder, const std::string& change_id) {
  // A change id that fails is_change_id counts as missing even when a folder of that name exists.
  return is_change_id(change_id) && fs::exists(folder);
}

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

// What a note of the merge tells the user, without the capability.
std::string describe(const MergeNote& note) {
  switch (note.kind) {
    case MergeNote::Kind::kModifiedMissing:
      return "MODIFIED " + in_quotes(note.name) + " matches no requirement of the main spec and will not be applied";
    case MergeNote::Kind::kRemovedMissing:
      return "REMOVED " + in_quotes(note.name) + " is not in the main spec; nothing to remove";
    case MergeNote::Kind::kRenamedMissing:
      return "RENAMED " + in_quotes(note.name) + " matches no requirement of the main spec and will not be applied";
    case MergeNote::Kind::kAddedDiffers:
      return "ADDED " + in_quotes(note.name) + " already exists with other text; the main spec's text stays";
    case MergeNote::Kind::kModifiedDropsScenarios: {
      std::string text = "MODIFIED " + in_quotes(note.name) + " drops scenario(s) that the main spec has: ";
      for (std::size_t i = 0; i < note.scenarios.size(); ++i) {
        if (i > 0) text.append(", ");
        text.append(in_quotes(note.scenarios[i]));
      }
      return text;
    }
  }
  // Reached only for a kind value outside the listed cases, and gives an empty text.
  return {};
}

// An empty list is written explicitly as an empty JSON array.
Json strings(const std::vector<std::string>& list) { return list.empty() ? Json::array() : Json(list); }

}  // namespace

namespace {

Result<ArchivePreview> preview_in(const std::string& project, const std::string& change_id) {
  const std::string change = change_folder_of(project, change_id);
  if (!change_exists(change, change_id)) return Err("Change '" + change_id + "' does not exist");

  std::vector<SpecUpdate> updates = find_spec_updates(change, layout::specs(project));
  // The merges start from the project as recovery left it, but where the
  // archive would first undo the snapshot of a run of an earlier version
  // (merge_base): there from that snapshot's copies.
  auto unfinished = find_unfinished(project, change_id);
  // A failure to look up an unfinished run fails the whole preview.
  if (!unfinished) return Err(unfinished.error());
  const Snapshot prior = std::move(*unfinished);
  ArchivePreview preview;
  preview.change_id = change_id;
  for (const SpecUpdate& update : updates) {
    auto delta = fs::read_text(update.delta_path);
    if (!delta) return Err("Failed to read delta spec: " + delta.error());
    auto plan = parse_delta_spec(*delta);
    if (!plan) return Err("Failed to parse delta spec: " + plan.error().display());
    // Validator findings become warnings here, not failures, so the preview still counts what the
    // merge would do.
    for (const ValidationError& finding : validate_delta_spec(*plan).errors) {
      preview.warnings.push_back(update.capability + ": " + finding.display());
    }
    MergeBase base = merge_base(prior, update);
    // An unreadable main spec is counted as the empty text. The archive would
    // stop at it, so its read error is the capability's one merge warning: the
    // merge's notes against the empty text would tell nothing true.
    std::string present;
    std::optional<std::string> unreadable;
    // When the merge base names no file, present stays empty and the merge counts against empty
    // text.
    if (!base.from.empty()) {
      auto main = fs::read_text(base.from);
      if (main) {
        present = std::move(*main);
      } else {
        unreadable = "Failed to read spec for " + update.capability + ": " + main.error();
      }
    }
    std::vector<MergeNote> notes;
    // The merge still runs on an unreadable spec, so the capability still gets its counts; only
    // its notes are thrown away below.
    ApplyResult merged = apply_delta_to_content(present, *plan, update.capability, change_id, notes);
    if (unreadable) {
      preview.warnings.push_back(update.capability + ": " + *unreadable);
    } else {
      for (const MergeNote& note : notes) preview.warnings.push_back(update.capability + ": " + describe(note));
    }
    preview.spec_updates.push_back(
        {update.capability, base.exists, merged.added, merged.modified, merged.removed, merged.renamed});
  }
  const std::string tasks = fs::join(change, "tasks.md");
  // A tasks.md that exists but cannot be read counts as empty text, giving zero incomplete tasks
  // instead of failing the preview.
  if (fs::exists(tasks)) preview.incomplete_tasks = count_incomplete_tasks(fs::read_text(tasks).value_or(""));
  // True when any capability has a delta spec, even if its merge would apply nothing.
  preview.has_delta_specs = !updates.empty();
  return preview;
}

Result<ChangeValidateResult> validate_in(const std::string& project, const std::string& change_id) {
  const std::string change = change_folder_of(project, change_id);
  if (!change_exists(change, change_id)) return Err("Change '" + change_id + "' does not exist");

  ChangeValidateResult result;
  // Read and parse failures are recorded and the loop goes on, so every capability is reported in
  // one run; each recorded error sets is_valid to false.
  for (const SpecUpdate& update : find_spec_updates(change, layout::specs(project))) {
    auto delta = fs::read_text(update.delta_path);
    if (!delta) {
      result.errors.push_back(update.capability + ": Failed to read delta spec: " + delta.error());
      result.is_valid = false;
      continue;
    }
    auto plan = parse_delta_spec(*delta);
    if (!plan) {
      result.errors.push_back(update.capability + ": Failed to parse delta spec: " + plan.error().display());
      result.is_valid = false;
      continue;
    }
    for (const ValidationError& finding : validate_delta_spec(*plan).errors) {
      result.errors.push_back(update.capability + ": " + finding.display());
      result.is_valid = false;
    }
  }
  // A missing or unreadable tasks.md gives no warning, and neither does one with no open task.
  if (auto tasks = fs::read_text(fs::join(change, "tasks.md"))) {
    if (uint64_t open = count_incomplete_tasks(*tasks); open > 0) {
      result.warnings.push_back(std::to_string(open) + " incomplete task(s)");
    }
  }
  return result;
}

}  // namespace

Result<ArchivePreview> preview_archive(const std::string& project_path, const std::string& change_id) {
  const Project project = Project::open(project_path);
  // The root is taken once from the opened project, so every read in preview_in is of the same
  // folder.
  return project.shown(preview_in(project.root(), change_id));
}

Result<ChangeValidateResult> validate_change_cmd(const std::string& project_path, const std::string& change_id) {
  const Project project = Project::open(project_path);
  return project.shown(validate_in(project.root(), change_id));
}

DeltaSpecValidationResult validate_delta_spec_content(const std::string& content) {
  DeltaSpecValidationResult result;
  auto plan = parse_delta_spec(content);
  // A failed parse leaves is_valid false. has_content separates whitespace-only text from text
  // that has content but no operation; for example, "  \n" gives false.
  if (!plan) {
    result.errors.push_back("解析錯誤: " + plan.error().display());
    result.has_content = !text::trim(content).empty();
    return result;
  }
  for (const ValidationError& finding : validate_delta_spec(*plan).errors) result.errors.push_back(finding.display());
  result.is_valid = result.errors.empty();
  // A successful parse holds at least one operation, so the text had content.
  result.has_content = true;
  return result;
}

Json to_json(const SpecUpdateInfo& info) {
  Json j = Json::object();
  j["capability"] = info.capability;
  j["exists"] = info.exists;
  j["added"] = info.added;
  j["modified"] = info.modified;
  j["removed"] = info.removed;
  j["renamed"] = info.renamed;
  return j;
}

Json to_json(const ArchivePreview& p) {
  Json j = Json::object();
  j["change_id"] = p.change_id;
  Json updates = Json::array();
  for (const auto& u : p.spec_updates) updates.push_back(to_json(u));
  j["spec_updates"] = std::move(updates);
  j["incomplete_tasks"] = p.incomplete_tasks;
  j["warnings"] = strings(p.warnings);
  j["has_delta_specs"] = p.has_delta_specs;
  return j;
}

Json to_json(const ChangeValidateResult& r) {
  Json j = Json::object();
  j["is_valid"] = r.is_valid;
  j["errors"] = strings(r.errors);
  j["warnings"] = strings(r.warnings);
  return j;
}

Json to_json(const DeltaSpecValidationResult& r) {
  Json j = Json::object();
  j["is_valid"] = r.is_valid;
  j["errors"] = strings(r.errors);
  j["has_content"] = r.has_content;
  return j;
}

}  // namespace brevora::changes
