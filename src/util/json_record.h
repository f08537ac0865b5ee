#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

// Records read from JSON against a schema of fields, every refusal named in the same words; any thread may call these.

namespace brevora::json {

// A record schema: its fields in order. A record is read from a JSON object
// (keys in any order, unknown ones skipped, a repeated one refused) or from an
// array of the values in field order (no shorter than the required fields; a
// surplus value is "trailing characters" in a text, "invalid length N,
// expected fewer elements in array" in a parsed value). Missing optional
// fields take their defaults; the result is an object of every field in
// schema order. In a text, only space, tab, CR and LF may stand around the
// value, and every reason ends with " at line N column M" (1-based, in
// characters) of the offending character; a parsed value has no position.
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

}  // namespace brevora::json
