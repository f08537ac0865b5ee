/*
 * Finds, reads and writes the per-user preferences record at .brevora/preferences.json below the
 * home folder. Both the reader and the writer build the path through get_preferences_path, and
 * they parse the file text with the same one-field record spec. set_preference creates the folder,
 * then loads any old record, then checks the key, and finally writes the whole record
 * pretty-printed in one atomic replace.
 */
#include "backup/preferences.h"

#include "util/home.h"
#include "util/fs.h"
#include "util/json_record.h"
#include "util/write_scope.h"

namespace brevora::backup {

namespace {

// A function-local static, so the spec is built once, on the first call, and shared by every
// parse.
const json::RecordSpec& preferences_spec() {
  static const json::RecordSpec spec{
      "struct Preferences",
      {{"last_backup_path", json::FieldType::kStringOrNull, false, nullptr}},
  };
  return spec;
}

Result<Preferences> parse(const std::string& text) {
  Result<Json> record = json::read_record_text(text, preferences_spec());
  if (!record) return Err(record.error());
  Preferences p;
  const Json& value = (*record)["last_backup_path"];
  // A null stored value leaves last_backup_path empty, so it reads back as null.
  if (value.is_string()) p.last_backup_path = value.get<std::string>();
  return p;
}

}  // namespace

Json to_json(const Preferences& preferences) {
  Json out = Json::object();
  out["last_backup_path"] = preferences.last_backup_path ? Json(*preferences.last_backup_path) : Json(nullptr);
  return out;
}

Result<std::string> get_preferences_path() {
  std::optional<std::string> home = home::home_dir();
  if (!home) return Err("Could not determine home directory");
  return fs::join(fs::join(*home, ".brevora"), "preferences.json");
}

Result<Preferences> get_preferences() {
  Result<std::string> path = get_preferences_path();
  if (!path) return Err(path.error());
  if (!fs::exists(*path)) return Preferences{};
  Result<std::string> text = fs::read_text(*path);
  if (!text) return Err(text.error());
  return parse(*text);
}

Result<void> set_preference(const std::string& key, const std::string& value) {
  Result<std::string> path = get_preferences_path();
  if (!path) return Err(path.error());
  if (Result<void> r = fs::create_dir_all(fs::parent(*path)); !r) return r;
  Preferences preferences;
  if (fs::exists(*path)) {
    Result<std::string> text = fs::read_text(*path);
    if (!text) return Err(text.error());
    // A parse failure is dropped here on purpose, so a damaged file is overwritten with a fresh
    // record.
    if (Result<Preferences> old = parse(*text)) preferences = *old;
  }
  // The key is checked only after the folder exists and the old file was read, so an unknown key
  // can still leave a new .brevora folder behind.
  if (key != "last_backup_path") return Err("Unknown preference key: " + key);
  preferences.last_backup_path = value.empty() ? std::nullopt : std::optional<std::string>(value);
  return fs::write_atomic(*path, json::pretty(to_json(preferences)));
}

}  // namespace brevora::backup
