#include "workspace/recent_projects.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "util/fs.h"
#include "util/home.h"
#include "util/log.h"

namespace brevora::workspace {
namespace {

constexpr const char* kLogTarget = "workspace::recent_projects";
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
  std::vector<RecentProject> kept;
  for (const RecentProject& p : projects) {
    if (p.starred) kept.push_back(p);
  }
  std::size_t unstarred = 0;
  for (const RecentProject& p : projects) {
    if (p.starred || unstarred == kUnstarredKept) continue;
    kept.push_back(p);
    ++unstarred;
  }
  return kept;
}

std::vector<RecentProject> read_stored(const std::string& file) {
  if (!fs::exists(file)) return {};
  Result<std::string> content = fs::read_text(file);
  if (!content) {
    log::error(kLogTarget, "Failed to read recent projects file: " + content.error());
    return {};
  }
  Result<Json> record = json::read_record_text(*content, kRecentProjectsData);
  if (!record) {
    log::error(kLogTarget, "Failed to parse recent projects file: " + record.error());
    return {};
  }
  std::vector<RecentProject> projects;
  for (const Json& p : (*record)["projects"]) projects.push_back(from_record(p));
  return projects;
}

std::string recent_file(const std::string& data_dir) { return fs::join(data_dir, "recent_projects.json"); }

Result<void> store(const std::string& data_dir, const std::vector<RecentProject>& projects) {
  if (!fs::exists(data_dir)) {
    if (Result<void> made = fs::create_dir_all(data_dir); !made) return made;
  }
  return fs::write_atomic(recent_file(data_dir), render_recent_projects_file(keep_rule(projects)));
}

}  // namespace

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
  std::vector<RecentProject> projects = read_stored(recent_file(*data_dir));
  auto entry = std::find_if(projects.begin(), projects.end(), [&](const RecentProject& p) { return p.path == path; });
  if (entry == projects.end()) return Err("Project not found: " + path);
  if (name) entry->name = name->empty() ? std::nullopt : name;
  if (starred) entry->starred = *starred;
  return store(*data_dir, projects);
}

Result<RecentProject> read_recent_project(const Json& value) {
  Result<Json> record = json::read_record_value(value, kRecentProject);
  if (!record) return Err(record.error());
  return from_record(*record);
}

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
  j["name"] = project.name ? Json(*project.name) : Json(nullptr);
  j["starred"] = project.starred;
  j["last_opened_at"] = project.last_opened_at;
  return j;
}

}  // namespace brevora::workspace
