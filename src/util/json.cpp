#include "util/json.h"

#include <iterator>
#include <limits>
#include <memory>

namespace brevora::json {

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

namespace {

// Strips nlohmann's "[json.exception.parse_error.101] " prefix.
std::string library_reason(const std::exception& ex) {
  std::string what = ex.what();
  std::size_t close = what.find("] ");
  if (what.rfind("[json.exception.", 0) == 0 && close != std::string::npos) return what.substr(close + 2);
  return what;
}

std::string number_text(double d) {
  Json j = d;
  return j.dump();
}

}  // namespace

Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& ex) {
    return Err(library_reason(ex));
  }
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + number_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + compact(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "binary";
  }
}

std::string invalid_type(const Json& value, std::string_view wanted) {
  return "invalid type: " + describe(value) + ", expected " + std::string(wanted);
}

// ---- Record reader ----------------------------------------------------------

namespace {

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// An input iterator over the text that keeps the line and column of the last
// character the parser consumed.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, Position* pos) : p_(p), pos_(pos) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    if (*p_ == '\n') {
      ++pos_->line;
      pos_->column = 0;
    } else {
      ++pos_->column;
    }
    ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_ = nullptr;
  Position* pos_ = nullptr;
};

std::string expected_text(const FieldSpec& field) {
  switch (field.type) {
    case FieldType::kString: return "a string";
    case FieldType::kBool: return "a boolean";
    case FieldType::kU64: return "u64";
    case FieldType::kU32: return "u32";
    case FieldType::kI32: return "i32";
    case FieldType::kStringOrNull: return "a string";
    case FieldType::kRecordList: return "a sequence";
    case FieldType::kRecord: return field.record->name;
  }
  return "a value";
}

// "struct TodoItem with 5 elements", "struct TodosData with 1 element".
std::string element_count(const RecordSpec& spec) {
  std::size_t n = spec.fields.size();
  return spec.name + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

std::size_t required_count(const RecordSpec& spec) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (spec.fields[i].required) n = i + 1;
  }
  return n;
}

// Validates the SAX events of one record against its schema and builds the
// normalised object. Any failure stops the parse with `error` set.
class RecordHandler {
 public:
  RecordHandler(const RecordSpec& root, const Position* pos) : root_(root), pos_(pos) {}

  std::string error;
  Json result;

  // -- nlohmann SAX interface --
  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return scalar(Json(v)); }
  bool string(std::string& v) { return scalar(Json(v)); }
  bool binary(Json::binary_t&) { return fail("invalid type: binary"); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }

  bool key(std::string& k) {
    Frame& f = frames_.back();
    if (f.kind == Frame::kSkip) return true;
    f.field = -1;
    for (std::size_t i = 0; i < f.spec->fields.size(); ++i) {
      if (f.spec->fields[i].name == k) f.field = static_cast<int>(i);
    }
    if (f.field >= 0) {
      if (f.seen[f.field]) return fail("duplicate field `" + k + "`");
      f.seen[f.field] = true;
    } else {
      // Unknown keys are skipped, but a repeated one is still an error.
      for (const std::string& s : f.unknown_seen) {
        if (s == k) return fail("duplicate field `" + k + "`");
      }
      f.unknown_seen.push_back(k);
    }
    return true;
  }

  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error.empty()) error = library_reason(ex);
    return false;
  }

  // Feeds an already parsed value as events (for command arguments).
  bool feed(const Json& v) {
    switch (v.type()) {
      case Json::value_t::object: {
        if (!start_object(v.size())) return false;
        for (auto it = v.begin(); it != v.end(); ++it) {
          std::string k = it.key();
          if (!key(k) || !feed(it.value())) return false;
        }
        return end_object();
      }
      case Json::value_t::array: {
        if (!start_array(v.size())) return false;
        for (const Json& e : v) {
          if (!feed(e)) return false;
        }
        return end_array();
      }
      default:
        return scalar(v);
    }
  }

 private:
  struct Frame {
    enum Kind { kObject, kArray, kList, kSkip } kind = kObject;
    const RecordSpec* spec = nullptr;  // kObject, kArray, kList (element spec)
    std::vector<Json> values;          // kObject, kArray: per field
    std::vector<bool> seen;            // kObject, kArray
    std::vector<std::string> unknown_seen;
    int field = -1;                    // kObject: field of the pending value
    std::size_t index = 0;             // kArray: next position; kList: count
    std::size_t depth = 0;             // kSkip
    Json list = Json::array();         // kList
  };

  bool fail(std::string reason) {
    if (error.empty()) {
      error = std::move(reason);
      if (pos_) error += " at line " + std::to_string(pos_->line) + " column " + std::to_string(pos_->column);
    }
    return false;
  }

  // The field that the next value belongs to, or nullptr when it is skipped.
  // Returns false (with error set) when there is no place for a value.
  bool target(const FieldSpec** field) {
    *field = nullptr;
    if (frames_.empty()) return true;
    Frame& f = frames_.back();
    if (f.kind == Frame::kObject) {
      if (f.field >= 0) *field = &f.spec->fields[f.field];
      return true;
    }
    if (f.kind == Frame::kArray) {
      if (f.index >= f.spec->fields.size()) {
        // A streaming reader sees the surplus value as text after the record;
        // a parsed array is measured as a whole.
        if (pos_) return fail("trailing characters");
        return fail("invalid length " + std::to_string(f.index + 1) + ", expected fewer elements in array");
      }
      f.seen[f.index] = true;
      *field = &f.spec->fields[f.index];
      f.field = static_cast<int>(f.index);
      ++f.index;
      return true;
    }
    return true;
  }

  void store(Json value) {
    if (frames_.empty()) {
      result = std::move(value);
      return;
    }
    Frame& f = frames_.back();
    if (f.kind == Frame::kList) {
      f.list.push_back(std::move(value));
      ++f.index;
    } else if ((f.kind == Frame::kObject || f.kind == Frame::kArray) && f.field >= 0) {
      f.values[f.field] = std::move(value);
    }
  }

  bool scalar(const Json& v) {
    if (!frames_.empty() && frames_.back().kind == Frame::kSkip) return true;
    if (frames_.empty()) return fail(invalid_type(v, root_.name));
    if (frames_.back().kind == Frame::kList) return fail(invalid_type(v, frames_.back().spec->name));
    const FieldSpec* field;
    if (!target(&field)) return false;
    if (!field) return true;  // an unknown key's value
    switch (field->type) {
      case FieldType::kString:
        if (!v.is_string()) return fail(invalid_type(v, expected_text(*field)));
        break;
      case FieldType::kStringOrNull:
        if (!v.is_string() && !v.is_null()) return fail(invalid_type(v, expected_text(*field)));
        break;
      case FieldType::kBool:
        if (!v.is_boolean()) return fail(invalid_type(v, expected_text(*field)));
        break;
      case FieldType::kU64:
        if (!v.is_number_unsigned()) {
          if (v.is_number_integer()) {
            return fail("invalid value: integer `" + std::to_string(v.get<int64_t>()) + "`, expected u64");
          }
          return fail(invalid_type(v, expected_text(*field)));
        }
        break;
      case FieldType::kU32:
        if (!v.is_number_integer()) return fail(invalid_type(v, expected_text(*field)));
        if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
          return fail("invalid value: " + describe(v) + ", expected u32");
        }
        break;
      case FieldType::kI32: {
        if (!v.is_number_integer()) return fail(invalid_type(v, expected_text(*field)));
        bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= std::numeric_limits<int32_t>::max()
                                           : v.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                                                 v.get<int64_t>() <= std::numeric_limits<int32_t>::max();
        if (!fits) return fail("invalid value: " + describe(v) + ", expected i32");
        break;
      }
      case FieldType::kRecordList:
      case FieldType::kRecord:
        return fail(invalid_type(v, expected_text(*field)));
    }
    store(v);
    return true;
  }

  Frame record_frame(bool object, const RecordSpec* spec) {
    Frame f;
    f.kind = object ? Frame::kObject : Frame::kArray;
    f.spec = spec;
    f.values.assign(spec->fields.size(), Json());
    f.seen.assign(spec->fields.size(), false);
    return f;
  }

  bool open(bool object) {
    if (!frames_.empty() && frames_.back().kind == Frame::kSkip) {
      ++frames_.back().depth;
      return true;
    }
    if (frames_.empty()) {
      frames_.push_back(record_frame(object, &root_));
      return true;
    }
    if (frames_.back().kind == Frame::kList) {
      frames_.push_back(record_frame(object, frames_.back().spec));
      return true;
    }
    const FieldSpec* field;
    if (!target(&field)) return false;
    if (!field) {
      Frame skip;
      skip.kind = Frame::kSkip;
      skip.depth = 1;
      frames_.push_back(skip);
      return true;
    }
    if (field->type == FieldType::kRecordList && !object) {
      Frame list;
      list.kind = Frame::kList;
      list.spec = field->record;
      frames_.push_back(list);
      return true;
    }
    if (field->type == FieldType::kRecord) {
      frames_.push_back(record_frame(object, field->record));
      return true;
    }
    return fail(std::string("invalid type: ") + (object ? "map" : "sequence") + ", expected " + expected_text(*field));
  }

  bool close() {
    Frame& f = frames_.back();
    if (f.kind == Frame::kSkip) {
      if (--f.depth == 0) frames_.pop_back();
      return true;
    }
    Json value;
    if (f.kind == Frame::kList) {
      value = std::move(f.list);
    } else {
      std::size_t needed = required_count(*f.spec);
      if (f.kind == Frame::kArray && f.index < needed) {
        return fail("invalid length " + std::to_string(f.index) + ", expected " + element_count(*f.spec));
      }
      value = Json::object();
      for (std::size_t i = 0; i < f.spec->fields.size(); ++i) {
        const FieldSpec& field = f.spec->fields[i];
        if (!f.seen[i]) {
          if (field.required) return fail("missing field `" + field.name + "`");
          value[field.name] = field.default_value;
        } else {
          value[field.name] = std::move(f.values[i]);
        }
      }
    }
    frames_.pop_back();
    store(std::move(value));
    return true;
  }

  const RecordSpec& root_;
  const Position* pos_;
  std::vector<Frame> frames_;
};

}  // namespace

Result<Json> read_record_text(std::string_view text, const RecordSpec& spec) {
  Position pos;
  RecordHandler handler(spec, &pos);
  CountingIterator first(text.data(), &pos);
  CountingIterator last(text.data() + text.size(), &pos);
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &handler);
  } catch (const std::exception& ex) {
    return Err(library_reason(ex));
  }
  if (!ok) return Err(handler.error.empty() ? std::string("invalid JSON") : handler.error);
  return std::move(handler.result);
}

Result<Json> read_record_value(const Json& value, const RecordSpec& spec) {
  RecordHandler handler(spec, nullptr);
  if (!handler.feed(value)) return Err(handler.error);
  return std::move(handler.result);
}

}  // namespace brevora::json
