#pragma once

#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

// The per-user preferences file; called on the command thread, not thread-safe.

namespace brevora::backup {

// The per-user settings kept in ~/.brevora/preferences.json.
struct Preferences {
  std::optional<std::string> last_backup_path;  // null when none is stored
};

// {"last_backup_path": <text or null>}
Json to_json(const Preferences& preferences);

// The file's path, or "Could not determine home directory".
[[nodiscard]] Result<std::string> get_preferences_path();

// The stored record; the default record when no file exists (nothing is
// created). Read and parse failures give the underlying text alone.
[[nodiscard]] Result<Preferences> get_preferences();

// Sets the one key "last_backup_path" (an empty value stores null) and
// replaces the file whole or not at all; an old file that does not parse is
// replaced. Any other key fails with "Unknown preference key: <key>", the
// file untouched (its folder may have been created).
[[nodiscard]] Result<void> set_preference(const std::string& key, const std::string& value);

}  // namespace brevora::backup
