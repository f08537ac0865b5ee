#include "util/data_folder.h"

#include "util/archive_name.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/write_scope.h"

namespace brevora::data_folder {

std::string path(const std::string& project) { return fs::join(project, ".brevora"); }

std::string snapshots_folder(const std::string& project) { return fs::join(path(project), "snapshots"); }

std::string snapshot_path(const std::string& project, std::string_view archived_id) {
  return fs::join(snapshots_folder(project), archived_id);
}

std::string deleting_folder(const std::string& project) { return fs::join(path(project), "deleting"); }

std::string deleting_changes_folder(const std::string& project) { return fs::join(path(project), "deleting-changes"); }

namespace {
constexpr std::string_view kDeletingChangePrefix = ".brevora-deleting-change-";
// Because the change prefix extends the archive's deleting prefix, ".brevora-deleting-change-x"
// also passes archive_name::deleting_id() (which gives "change-x"), so is_hidden() skips it.
static_assert(kDeletingChangePrefix.starts_with(archive_name::kDeletingPrefix),
              "archive_name::deleting_id() recognises the leftovers of a change deletion too");
}  // namespace

std::string deleting_change_name(std::string_view change_id) {
  return std::string(kDeletingChangePrefix) + std::string(change_id);
}

std::optional<std::string> deleting_change_id(std::string_view name) {
  if (!name.starts_with(kDeletingChangePrefix) || name.size() == kDeletingChangePrefix.size()) return std::nullopt;
  return std::string(name.substr(kDeletingChangePrefix.size()));
}

std::string starting_commit_marker_path(const std::string& project, std::string_view change_id) {
  return fs::join(fs::join(path(project), "changes"), std::string(change_id) + ".started");
}

Result<void> ensure_brevora_in_gitignore(const std::string& project) {
  // Resolves the path with Project::open at each call, then does the same work as the Project
  // overload.
  return ensure_brevora_in_gitignore(Project::open(project));
}

Result<void> ensure_brevora_in_gitignore(const Project& project) {
  const fs::WriteScope scope = project.scope();
  std::string gitignore = project.at(".gitignore");
  // A missing file is created holding only the entry and a line feed, written within the project's
  // write scope.
  if (!fs::exists(gitignore)) return fs::replace(scope, gitignore, std::string(kGitignoreEntry) + "\n");
  // Bytes, not text: a file that is not UTF-8 is compared and extended as it is.
  auto old = fs::read_bytes(gitignore);
  if (!old) return Err(old.error());
  for (std::string_view line : text::lines(*old)) {
    // A line that equals the entry after text::trim counts, so a match leaves the file untouched
    // and nothing is written.
    if (text::trim(line) == kGitignoreEntry) return {};
  }
  std::string updated = *old;
  // A last line without a line feed gets one first, so the entry never joins it: "a" becomes
  // "a\n.brevora/\n".
  if (!updated.empty() && updated.back() != '\n') updated.push_back('\n');
  updated.append(kGitignoreEntry).push_back('\n');
  return fs::replace(scope, gitignore, updated);
}

std::optional<std::string> get_change_starting_commit(const std::string& project, std::string_view change_id) {
  // The id becomes part of a path, so anything but a plain name is answered as missing without
  // reading.
  if (!fs::is_plain_name(change_id)) return std::nullopt;
  auto content = fs::read_text(starting_commit_marker_path(project, change_id));
  if (!content) return std::nullopt;
  return std::string(text::trim(*content));
}

}  // namespace brevora::data_folder
