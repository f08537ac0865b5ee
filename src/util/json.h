#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

// JSON values, their text forms, and the record reader that checks a record's fields.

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
[[nodiscard]] Result<Json> parse(std::string_view text);

// How a value is described in reasons: "string \"x\"", "integer `5`",
// "floating point `1.5`", "boolean `true`", "null", "a sequence", "a map".
std::string describe(const Json& value);

// "invalid type: <describe(value)>, expected <wanted>".
std::string invalid_type(const Json& value, std::string_view wanted);

// ---- Record reader kit ----------------------------------------------------
//
// A record schema lists fields in order. A record is read from a JSON object
// (keys in any order; unknown keys skipped; a key repeated within one object
// is an error) or from a JSON array holding the field values in field order
// (a positional record; it may not be shorter than the required fields and
// not longer than all fields: from text a surplus value is "trailing
// characters", from a parsed value "invalid length N, expected fewer elements
// in array"). A missing optional field takes its default.
// The result is a normalised object with every field, in schema order.
//
// From text, only space, tab, CR and LF may stand around the value (a byte
// order mark is refused), syntax errors are named as the rest are
// ("trailing characters", "trailing comma", "EOF while parsing a list", ...),
// and every reason ends with " at line N column M": 1-based, columns counted
// in characters, the position of the offending character (a refused value's
// or key's first character, the bracket that closed a record too early, the
// end of the text when it ends too early). From an already parsed value (a
// command's argument) there is no position and repeated keys cannot occur.

struct RecordSpec;

enum class FieldType {
  kString,        // a JSON string
  kBool,          // true or false
  kU64,           // unsigned integer
  kU32,           // unsigned 32-bit integer
  kI32,           // signed 32-bit integer
  kStringOrNull,  // a string or null
  kRecordList,    // an array of records of `record`
  kRecord,        // one record of `record`
};

struct FieldSpec {
  std::string name;
  FieldType type;
  bool required = true;
  Json default_value = nullptr;      // used when !required and absent
  const RecordSpec* record = nullptr;  // for kRecordList and kRecord
};

struct RecordSpec {
  std::string name;  // the record's name in reasons: "struct TodoItem"
  std::vector<FieldSpec> fields;
};

// Reads one record from a whole JSON text (white space around it allowed).
[[nodiscard]] Result<Json> read_record_text(std::string_view text, const RecordSpec& spec);

// Reads one record from a parsed value.
[[nodiscard]] Result<Json> read_record_value(const Json& value, const RecordSpec& spec);

}  // namespace json
}  // namespace brevora
