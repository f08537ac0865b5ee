#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

// Records read from JSON against a schema of fields: each field's type
// checked, defaults filled in, and every refusal named in the same words.

namespace brevora::json {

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

}  // namespace brevora::json
