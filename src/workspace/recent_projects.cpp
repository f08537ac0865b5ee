/*
 * Loads, edits and saves the per-user list of recently opened projects kept in
 * recent_projects.json under the app data folder. Reading goes through read_list, which checks the
 * text against the record shapes below and converts each entry with from_record; read_stored turns
 * any read or parse failure into a logged empty list. Every write goes through store, which makes
 * the folder, moves an unreadable existing file aside, trims the list with keep_rule and writes
 * the rendered text atomically. update_recent_project is a read, change and store round trip over
 * that same file.
 */
#include "workspace/recent_projects.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "util/fs.h"
#include "util/home.h"
#include "util/json_record.h"
#include "util/log.h"
#include "util/time.h"
#include "util/write_scope.h"

namespace brevora::workspace {
namespace {

constexpr const char* kLogTarget = "workspace::recent_projects";
// Cap on unstarred entries only; starred entries are never dropped by keep_rule.
constexpr std::size_t kUnstarredKept = 10;

const json::RecordSpec kRecentProject{"struct RecentProject",
                                      {{"path", json::FieldType::kString},
                                       {"name", json::FieldType::kStringOrNull, false, nullptr},
                                       {"starred", json::FieldType::kBool},
                                       {"last_opened_at", json::FieldType::kString}}};

const json::RecordSpec kRecentProjectsData{
    "struct RecentProjectsData",
    {{"version", json::FieldType::kU32},
     {"projects", json::FieldType::kRecordList, true, nullptr, &kRecentProject}}};

// Expects a record the reader has already checked, so each get<> finds its type; a null name
// leaves the optional empty.
RecentProject from_record(const Json& value) {
  RecentProject p;
  p.path = value["path"].get<std::string>();
  if (value["name"].is_string()) p.name = value["name"].get<std::string>();
  p.starred = value["starred"].get<bool>();
  p.last_opened_at = value["last_opened_at"].get<std::string>();
  return p;
}

// All starred entries, then the first ten unstarred ones.
std::vector<RecentProject> keep_rule(const std::vector<RecentProject>& projects) {
  // Two passes keep each group in input order: with 3 starred and 15 unstarred entries the result
  // is the 3 starred, then the first 10 unstarred, 13 in all, even when a starred entry came last.
  std::vector<RecentProject> kept;
  for (const RecentProject& p : projects) {
    if (p.starred) kept.push_back(p);
  }
  std::size_t unstarred = 0;
  for (const RecentProject& p : projects) {
    // Once ten are taken the loop still runs to the end but adds nothing more.
    if (p.starred || unstarred == kUnstarredKept) continue;
    kept.push_back(p);
    ++unstarred;
  }
  return kept;
}

// The stored list (empty when there is no file), or the log line that says
// why the file cannot be used.
Result<std::vector<RecentProject>> read_list(const std::string& file) {
  // A missing file is an empty list rather than an error, so the first save simply creates it.
  if (!fs::exists(file)) return std::vector<RecentProject>{};
  Result<std::string> content = fs::read_text(file);
  if (!content) return Err("Failed to read recent projects file: " + content.error());
  Result<Json> record = json::read_record_text(*content, kRecentProjectsData);
  if (!record) return Err("Failed to parse recent projects file: " + record.error());
  std::vector<RecentProject> projects;
  for (const Json& p : (*record)["projects"]) projects.push_back(from_record(p));
  return projects;
}

// Callers never fail on a bad file: the error is logged and an empty list returned, and the bad
// file itself is kept by move_unreadable_aside at the next store.
std::vector<RecentProject> read_stored(const std::string& file) {
  Result<std::vector<RecentProject>> projects = read_list(file);
  if (!projects) {
    log::error(kLogTarget, projects.error());
    return {};
  }
  return std::move(*projects);
}

std::string recent_file(const std::string& data_dir) { return fs::join(data_dir, "recent_projects.json"); }

// Renames `from` to `to` unless something is already at `to`.
bool rename_without_replacing(const std::string& from, const std::string& to, int* err) {
  // RENAME_NOREPLACE makes the kernel refuse with EEXIST when `to` exists, in one step.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  *err = errno;
  // EINVAL or ENOSYS mean the flag is not supported here; any other error is returned as it is.
  if (*err != EINVAL && *err != ENOSYS) return false;
  // A file system without the flag: look first (the folder is the user's own).
  if (fs::lexists(to)) {
    *err = EEXIST;
    return false;
  }
  // A plain rename would replace `to`, so the lexists check above is what keeps the no-replace
  // rule on this path.
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  *err = errno;
  return false;
}

// A file that cannot be read as the list would be lost to the next save,
// starred projects and all: it is moved aside first, under
// "recent_projects.json.bad-<local date and time>" (with "-2", "-3", ... when
// that name is taken), never replacing anything.
Result<void> move_unreadable_aside(const std::string& file) {
  // Nothing to move when the file is absent or still reads as a list; this reads the file a second
  // time.
  if (!fs::lexists(file) || read_list(file)) return {};
  // The time uses hyphens, not colons, between its parts.
  const std::string stem = file + ".bad-" + time::format_local_now("%Y-%m-%dT%H-%M-%S");
  // n == 1 tries the bare stem, then "-2" up to "-1000"; any error other than EEXIST stops at
  // once, and all names taken ends with the EEXIST text.
  for (int n = 1; n <= 1000; ++n) {
    const std::string aside = n == 1 ? stem : stem + "-" + std::to_string(n);
    int err = 0;
    if (rename_without_replacing(file, aside, &err)) {
      log::warn(kLogTarget, "Moved the unreadable recent projects file aside to " + aside);
      return {};
    }
    if (err != EEXIST) return Err(fs::os_error_text(err));
  }
  return Err(fs::os_error_text(EEXIST));
}

// The order matters: if moving a bad file aside fails, nothing is written, so the unreadable file
// is never overwritten.
Result<void> store(const std::string& data_dir, const std::vector<RecentProject>& projects) {
  if (!fs::exists(data_dir)) {
    if (Result<void> made = fs::create_dir_all(data_dir); !made) return made;
  }
  const std::string file = recent_file(data_dir);
  if (Result<void> moved = move_unreadable_aside(file); !moved) return moved;
  // Trimming happens here, so every save path keeps at most ten unstarred entries.
  return fs::write_atomic(file, render_recent_projects_file(keep_rule(projects)));
}

}  // namespace

// Only computes the path; no folder is created.
Result<std::string> get_app_data_dir() {
  std::optional<std::string> home = home::home_dir();
  if (!home) return Err("Could not determine home directory");
  return fs::join(*home, ".brevora");
}

Result<std::vector<RecentProject>> load_recent_projects() {
  Result<std::string> data_dir = get_app_data_dir();
  if (!data_dir) return Err(data_dir.error());
  return read_stored(recent_file(*data_dir));
}

Result<void> save_recent_projects(const std::vector<RecentProject>& projects) {
  Result<std::string> data_dir = get_app_data_dir();
  if (!data_dir) return Err(data_dir.error());
  return store(*data_dir, projects);
}

Result<void> update_recent_project(const std::string& path, const std::optional<std::string>& name,
                                   std::optional<bool> starred) {
  Result<std::string> data_dir = get_app_data_dir();
  if (!data_dir) return Err(data_dir.error());
  // A bad or missing file yields an empty list here, so the call ends with "Project not found".
  std::vector<RecentProject> projects = read_stored(recent_file(*data_dir));
  auto entry = std::find_if(projects.begin(), projects.end(), [&](const RecentProject& p) { return p.path == path; });
  if (entry == projects.end()) return Err("Project not found: " + path);
  // An empty name clears it to null; no name given leaves the stored one unchanged.
  if (name) entry->name = name->empty() ? std::nullopt : name;
  if (starred) entry->starred = *starred;
  return store(*data_dir, projects);
}

Result<RecentProject> read_recent_project(const Json& value) {
  Result<Json> record = json::read_record_value(value, kRecentProject);
  if (!record) return Err(record.error());
  return from_record(*record);
}

// Writes the list as given, without keep_rule; the file always carries version 1.
std::string render_recent_projects_file(const std::vector<RecentProject>& projects) {
  Json list = Json::array();
  for (const RecentProject& p : projects) list.push_back(to_json(p));
  Json file = Json::object();
  file["version"] = 1;
  file["projects"] = std::move(list);
  return json::pretty(file);
}

Json to_json(const RecentProject& project) {
  Json j = Json::object();
  j["path"] = project.path;
  // No name becomes JSON null, which the "name" field shape accepts on reading.
  j["name"] = project.name ? Json(*project.name) : Json(nullptr);
  j["starred"] = project.starred;
  j["last_opened_at"] = project.last_opened_at;
  return j;
}

}  // namespace brevora::workspace
