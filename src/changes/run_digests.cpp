/*
 * Reads and writes the digests record of an unfinished snapshot. read_digests loads
 * `digests.json`, parse_digests checks each field, and write_digests serialises a RunDigests back
 * through fs::replace within the caller's write scope. The path helpers place the file and the
 * before-run copies under the snapshot folder, so readers and writers share one layout. A missing
 * file reads as no digests, while a malformed field fails the whole read instead of giving a
 * partial record.
 */
#include "changes/run_digests.h"

#include <algorithm>

#include "util/fs.h"
#include "util/json.h"

namespace brevora::changes {

namespace {

// A digest is exactly 64 lowercase hex characters, the hex form of a SHA-256. Uppercase letters,
// any other length and non-strings are refused, and the type is checked before get<> is called.
bool is_digest(const Json& value) {
  if (!value.is_string()) return false;
  const std::string hex = value.get<std::string>();
  return hex.size() == 64 &&
         std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Each key is optional, so an object lacking "specs", "tasks.md" or "kept" gives empty fields. A
// key that is present but has the wrong shape fails the whole parse. Capability names, both the
// map keys and the kept items, must pass fs::is_plain_name.
Result<RunDigests> parse_digests(const Json& value) {
  auto refused = [](const std::string& why) { return Err("Failed to parse digests.json: " + why); };
  if (!value.is_object()) return refused(json::invalid_type(value, "a map"));
  RunDigests digests;
  if (value.contains("specs")) {
    const Json& specs = value["specs"];
    if (!specs.is_object()) return refused(json::invalid_type(specs, "a map"));
    for (const auto& [capability, digest] : specs.items()) {
      if (!fs::is_plain_name(capability)) return refused("invalid capability name '" + capability + "'");
      if (!is_digest(digest)) return refused(json::invalid_type(digest, "a SHA-256 digest"));
      digests.specs[capability] = digest.get<std::string>();
    }
  }
  if (value.contains("tasks.md")) {
    if (!is_digest(value["tasks.md"])) return refused(json::invalid_type(value["tasks.md"], "a SHA-256 digest"));
    digests.tasks = value["tasks.md"].get<std::string>();
  }
  if (value.contains("kept")) {
    const Json& kept = value["kept"];
    if (!kept.is_array()) return refused(json::invalid_type(kept, "a sequence"));
    for (const Json& item : kept) {
      if (!item.is_string() || !fs::is_plain_name(item.get<std::string>())) {
        return refused(json::invalid_type(item, "a capability name"));
      }
      digests.kept.push_back(item.get<std::string>());
    }
  }
  return digests;
}

}  // namespace

std::string digests_path(const std::string& snapshot) { return fs::join(snapshot, "digests.json"); }

std::string before_run_folder(const std::string& snapshot) { return fs::join(snapshot, "before_run"); }

std::string before_run_path(const std::string& snapshot, std::string_view capability) {
  return fs::join(fs::join(before_run_folder(snapshot), capability), "spec.md");
}

Result<std::optional<RunDigests>> read_digests(const std::string& snapshot) {
  const std::string path = digests_path(snapshot);
  // An absent file is not an error: it marks a snapshot written before digests were recorded, and
  // is returned as an empty optional.
  if (!fs::lexists(path)) return std::optional<RunDigests>{};
  auto text = fs::read_text(path);
  if (!text) return Err("Failed to read digests.json: " + text.error());
  auto value = json::parse(*text);
  if (!value) return Err("Failed to parse digests.json: " + value.error());
  auto digests = parse_digests(*value);
  if (!digests) return Err(digests.error());
  return std::optional<RunDigests>(std::move(*digests));
}

Result<void> write_digests(const fs::WriteScope& scope, const std::string& snapshot, const RunDigests& digests) {
  Json value = Json::object();
  Json specs = Json::object();
  for (const auto& [capability, digest] : digests.specs) specs[capability] = digest;
  value["specs"] = std::move(specs);
  // "tasks.md" is written only when set, and "kept" always, as [] when empty; parse_digests reads
  // a missing key as none, so a reread gives back the same record.
  if (digests.tasks) value["tasks.md"] = *digests.tasks;
  value["kept"] = digests.kept.empty() ? Json::array() : Json(digests.kept);
  if (auto written = fs::replace(scope, digests_path(snapshot), json::compact(value)); !written) {
    return Err("Failed to write digests.json: " + written.error());
  }
  return {};
}

bool is_kept(const RunDigests& digests, std::string_view capability) {
  return std::find(digests.kept.begin(), digests.kept.end(), capability) != digests.kept.end();
}

}  // namespace brevora::changes
