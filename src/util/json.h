#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

// JSON values and their text forms (records read against a schema: util/json_record.h); any thread may call these.

namespace brevora {

// Objects keep their keys in insertion order: field order is part of every
// record's JSON contract.
using Json = nlohmann::ordered_json;

namespace json {

// No spaces or line breaks: command answers and created_specs.json.
std::string compact(const Json& value);

// Two-space indentation, "key": value, no final line feed: the per-user and
// per-project files.
std::string pretty(const Json& value);

// Parses a JSON text. Keys repeated within an object keep their last value.
// Fails with library_reason() of the library's refusal.
[[nodiscard]] Result<Json> parse(std::string_view text);

// The text of a JSON library exception without the library's
// "[json.exception.<kind>.<id>] " prefix.
std::string library_reason(const std::exception& ex);

// How a value is described in reasons: "string \"x\"", "integer `5`",
// "floating point `1.5`", "boolean `true`", "null", "a sequence", "a map".
std::string describe(const Json& value);

// "invalid type: <describe(value)>, expected <wanted>".
std::string invalid_type(const Json& value, std::string_view wanted);

}  // namespace json
}  // namespace brevora
