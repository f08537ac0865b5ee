/*
 * Keeps the .gitignore entry and each change's starting-commit marker, checks names, and copies or
 * moves folder trees. move_directory tries the rename step first, then falls back to
 * copy_dir_recursive and removing the source; tests swap the rename step to reach that fallback.
 */
#include "changes/data_folder.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include "util/fs.h"
#include "util/text.h"

namespace brevora::changes {

namespace {

// The rename step, replaceable in tests to reach the copy fallback.
int (*rename_step)(const char*, const char*) = ::rename;

Result<void> copy_entry_file(const std::string& from, const std::string& to) {
  if (auto copied = fs::copy_file(from, to); !copied) return copied;
  struct stat st;
  // stat follows links, so the target's mode is used; a failed stat or chmod keeps the default
  // mode and still succeeds.
  if (::stat(from.c_str(), &st) == 0) ::chmod(to.c_str(), st.st_mode & 07777);
  return {};
}

}  // namespace

void set_rename_step_for_testing(int (*step)(const char*, const char*)) { rename_step = step ? step : ::rename; }

bool is_plain_name(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The view has length 3 so that NUL is among the searched characters; a plain literal would end
  // at it.
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_change_id(std::string_view id) { return is_plain_name(id) && id != "archive"; }

std::string starting_commit_marker_path(const std::string& project, std::string_view change_id) {
  return fs::join(fs::join(fs::join(project, ".brevora"), "changes"), std::string(change_id) + ".started");
}

Result<void> ensure_brevora_in_gitignore(const std::string& project) {
  const fs::WriteScope scope = fs::WriteScope::project(project);
  std::string path = fs::join(project, ".gitignore");
  if (!fs::exists(path)) return fs::replace(scope, path, std::string(kGitignoreEntry) + "\n");
  // Bytes, not text: a file that is not UTF-8 is compared and extended as it is.
  auto old = fs::read_bytes(path);
  if (!old) return Err(old.error());
  for (std::string_view line : text::lines(*old)) {
    // Lines are trimmed first, so "  .brevora/ " already counts and nothing is written.
    if (text::trim(line) == kGitignoreEntry) return {};
  }
  std::string updated = *old;
  // "node_modules" becomes "node_modules\n.brevora/\n"; an empty file gets the entry line alone.
  if (!updated.empty() && updated.back() != '\n') updated.push_back('\n');
  updated.append(kGitignoreEntry).push_back('\n');
  return fs::replace(scope, path, updated);
}

std::optional<std::string> get_change_starting_commit(const std::string& project, std::string_view change_id) {
  if (!is_plain_name(change_id)) return std::nullopt;
  auto content = fs::read_text(starting_commit_marker_path(project, change_id));
  if (!content) return std::nullopt;
  return std::string(text::trim(*content));
}

Result<void> copy_dir_recursive(const std::string& source, const std::string& target) {
  if (auto made = fs::create_dir_all(target); !made) return made;
  auto entries = fs::list_dir(source);
  if (!entries) return Err(entries.error());
  // A copy that missed entries would be removed whole as if complete.
  if (entries->stopped_early) return Err(*entries->stopped_early);
  for (const fs::DirEntry& entry : *entries) {
    std::string to = fs::join(target, entry.name);
    struct stat st;
    if (::lstat(entry.path.c_str(), &st) != 0) return Err(fs::last_os_error());
    // lstat keeps a link to a folder from being recursed into; it is copied as file content
    // instead.
    Result<void> step = S_ISDIR(st.st_mode) ? copy_dir_recursive(entry.path, to) : copy_entry_file(entry.path, to);
    if (!step) return step;
  }
  return {};
}

Result<void> move_directory(const std::string& source, const std::string& target) {
  if (rename_step(source.c_str(), target.c_str()) == 0) return {};
  int err = errno;
  // Other errors, such as a missing source, return before anything is copied.
  if (err != EPERM && err != EACCES && err != EXDEV) return Err(fs::os_error_text(err));
  if (auto copied = copy_dir_recursive(source, target); !copied) return copied;
  // The source goes only after the whole copy succeeded; a failed copy leaves the source and a
  // partial target.
  return fs::remove_dir_all(source);
}

}  // namespace brevora::changes
