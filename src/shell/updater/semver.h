#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// Semantic versions: parsing and precedence. Safe for concurrent access.

namespace brevora::updater {

// A semantic version: MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD].
struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::string build;                    // ignored by comparison
};

// Reads a version in the strict semantic-version grammar (no leading zeros in
// numbers, no "v" prefix, identifiers of [0-9A-Za-z-]). Fails with
// "invalid version <text>".
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

// Orders two versions by semantic-version precedence: numbers first, then a
// version with a pre-release below the same one without; build metadata does
// not count. Negative, zero or positive like strcmp.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace brevora::updater
