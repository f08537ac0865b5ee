#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

// Parsing delta specs: their ADDED, MODIFIED, REMOVED and RENAMED sections; pure functions, any thread may call them.

namespace brevora::changes {

// One "### Requirement:" block of an ADDED or MODIFIED section (or of a main
// spec, as the merge reads it).
struct RequirementBlock {
  std::string header_line;  // the line as written, without its line end
  std::string name;         // text after "### Requirement:", trimmed; may be empty
  std::string raw;          // the block's lines, each followed by "\n", then trimmed
};

// A requirement's present name and its new name.
struct RenamePair {
  std::string from;
  std::string to;
};

// A parsed delta spec. Lists keep file order and duplicates.
struct DeltaPlan {
  std::vector<RequirementBlock> added;
  std::vector<RequirementBlock> modified;
  std::vector<std::string> removed;
  std::vector<RenamePair> renamed;
};

// Why a delta spec could not be read.
struct ParseError {
  std::string message;
  // "Invalid format: " followed by the message.
  std::string display() const;
};

// The message of the one failure the parser reports.
inline constexpr const char* kNoOperationMessage =
    "Delta spec must contain at least one operation (ADDED, MODIFIED, REMOVED, or RENAMED)";

// Reads a whole delta-spec text. Fails only when the four sections together
// yield no operation.
std::expected<DeltaPlan, ParseError> parse_delta_spec(std::string_view text);

// The requirement blocks of one section body, in file order; text above the
// first "### Requirement:" line is dropped.
std::vector<RequirementBlock> parse_requirement_blocks(std::string_view body);

// The name that a line of the form "### Requirement: <name>" gives, after
// trimming, one optional "- " and one optional "* " prefix and any backticks
// at both ends; nothing when the line names no requirement.
std::optional<std::string> extract_requirement_name_from_line(std::string_view line);

// Compact-JSON forms, keys in field order.
Json to_json(const RequirementBlock& block);
Json to_json(const RenamePair& pair);
Json to_json(const DeltaPlan& plan);

}  // namespace brevora::changes
