#include "util/json_record.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

namespace brevora::json {

namespace {

// Where a problem of a text lies: a byte offset, and what is wrong there.
struct Problem {
  std::string reason;
  std::size_t offset = 0;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A forward walk over a JSON text that knows where every token starts. The
// tokens that the library reports as SAX events (brackets, keys, values; not
// commas and colons) are counted, so that a reader problem found at the n-th
// event can be placed at that token; and the first syntax error is named in
// the record reader's words and placed at the offending character.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // The offset of the `n`-th event token (1-based), or the syntax error that
  // comes first.
  Problem find_event(std::size_t n) {
    stop_at_ = n;
    return run();
  }

  // The first syntax error; an empty reason when the text is valid JSON.
  Problem first_error() {
    stop_at_ = 0;
    return run();
  }

 private:
  enum class Expect { kValue, kFirstElementOrEnd, kCommaOrListEnd, kFirstKeyOrEnd, kKey, kColon, kCommaOrObjectEnd, kEnd };

  static constexpr const char* kEofValue = "EOF while parsing a value";

  Problem run() {
    Expect expect = Expect::kValue;
    std::size_t comma = std::string_view::npos;  // the comma before an expected value or key
    std::vector<char> open;
    auto after_value = [&] {
      if (open.empty()) {
        expect = Expect::kEnd;
      } else {
        expect = open.back() == '[' ? Expect::kCommaOrListEnd : Expect::kCommaOrObjectEnd;
      }
    };
    while (true) {
      while (at_ < text_.size() && is_json_space(text_[at_])) ++at_;
      if (at_ == text_.size()) return eof_problem(expect);
      const std::size_t start = at_;
      const char c = text_[at_];
      switch (expect) {
        case Expect::kEnd:
          return {"trailing characters", start};
        case Expect::kColon:
          if (c != ':') return {"expected `:`", start};
          ++at_;
          expect = Expect::kValue;
          comma = std::string_view::npos;
          continue;
        case Expect::kCommaOrListEnd:
        case Expect::kCommaOrObjectEnd: {
          const char close = expect == Expect::kCommaOrListEnd ? ']' : '}';
          if (c == ',') {
            comma = at_++;
            expect = close == ']' ? Expect::kValue : Expect::kKey;
            continue;
          }
          if (c != close) return {close == ']' ? "expected `,` or `]`" : "expected `,` or `}`", start};
          break;  // the closing bracket, below
        }
        case Expect::kFirstKeyOrEnd:
        case Expect::kKey:
          if (c == '}' && expect == Expect::kKey) return {"trailing comma", comma};
          if (c == '}') break;
          if (c != '"') return {"key must be a string", start};
          if (auto bad = string_token()) return *bad;
          if (event()) return {"", start};
          expect = Expect::kColon;
          continue;
        case Expect::kFirstElementOrEnd:
        case Expect::kValue:
          if (c == ']' && comma != std::string_view::npos) return {"trailing comma", comma};
          if (c == ']' && expect == Expect::kFirstElementOrEnd) break;
          if (c == '{' || c == '[') {
            ++at_;
            if (event()) return {"", start};
            open.push_back(c);
            expect = c == '[' ? Expect::kFirstElementOrEnd : Expect::kFirstKeyOrEnd;
            comma = std::string_view::npos;
            continue;
          }
          if (auto bad = scalar_token()) return *bad;
          if (event()) return {"", start};
          after_value();
          comma = std::string_view::npos;
          continue;
      }
      // A closing bracket that ends the innermost container.
      ++at_;
      if (event()) return {"", start};
      open.pop_back();
      after_value();
      comma = std::string_view::npos;
    }
  }

  bool event() { return stop_at_ != 0 && ++events_ == stop_at_; }

  Problem eof_problem(Expect expect) const {
    switch (expect) {
      case Expect::kEnd: return {"", at_};
      case Expect::kValue: return {kEofValue, at_};
      case Expect::kFirstElementOrEnd:
      case Expect::kCommaOrListEnd: return {"EOF while parsing a list", at_};
      default: return {"EOF while parsing an object", at_};
    }
  }

  std::optional<Problem> scalar_token() {
    const char c = text_[at_];
    if (c == '"') return string_token();
    if (c == '-' || is_digit(c)) return number_token();
    for (std::string_view word : {"true", "false", "null"}) {
      if (word[0] != c) continue;
      for (char w : word) {
        if (at_ == text_.size()) return Problem{kEofValue, at_};
        if (text_[at_] != w) return Problem{"expected ident", at_};
        ++at_;
      }
      return std::nullopt;
    }
    return Problem{"expected value", at_};
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  std::optional<Problem> number_token() {
    auto digits = [&]() -> std::optional<Problem> {
      if (at_ == text_.size()) return Problem{kEofValue, at_};
      if (!is_digit(text_[at_])) return Problem{"invalid number", at_};
      while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
      return std::nullopt;
    };
    const std::size_t start = at_;
    if (text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (auto bad = digits()) {
      return bad;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (auto bad = digits()) return bad;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (auto bad = digits()) return bad;
    }
    // What fits no integer is read as a double, which must be finite.
    if (std::isinf(std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr))) {
      return Problem{"number out of range", start};
    }
    return std::nullopt;
  }

  std::optional<Problem> string_token() {
    static constexpr const char* kEofString = "EOF while parsing a string";
    ++at_;  // the opening quote
    while (true) {
      if (at_ == text_.size()) return Problem{kEofString, at_};
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return std::nullopt;
      }
      if (c < 0x20) return Problem{"control character (\\u0000-\\u001F) found while parsing a string", at_};
      if (c != '\\') {
        ++at_;
        continue;
      }
      ++at_;
      if (at_ == text_.size()) return Problem{kEofString, at_};
      const char e = text_[at_];
      if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
        ++at_;
        continue;
      }
      if (e != 'u') return Problem{"invalid escape", at_};
      unsigned unit = 0;
      if (auto bad = hex_escape(&unit)) return bad;
      if (unit >= 0xDC00 && unit <= 0xDFFF) return Problem{"invalid unicode code point", at_ - 1};
      if (unit < 0xD800 || unit > 0xDBFF) continue;
      // A leading surrogate must be followed by an escaped trailing one.
      if (at_ + 1 >= text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') {
        if (at_ == text_.size()) return Problem{kEofString, at_};
        return Problem{"lone leading surrogate in hex escape", at_};
      }
      ++at_;
      unsigned trail = 0;
      if (auto bad = hex_escape(&trail)) return bad;
      if (trail < 0xDC00 || trail > 0xDFFF) return Problem{"invalid unicode code point", at_ - 1};
    }
  }

  // At the "u" of "\uXXXX": reads the four digits.
  std::optional<Problem> hex_escape(unsigned* unit) {
    ++at_;
    for (int i = 0; i < 4; ++i, ++at_) {
      if (at_ == text_.size()) return Problem{"EOF while parsing a string", at_};
      const char h = text_[at_];
      if (!is_hex(h)) return Problem{"invalid escape", at_};
      *unit = *unit * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t stop_at_ = 0;
  std::size_t events_ = 0;
};

// " at line N column M": 1-based, columns counted in characters.
std::string position_suffix(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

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
  // `from_text`: the events come from a text read as a stream, so a surplus
  // positional value is text after the record.
  RecordHandler(const RecordSpec& root, bool from_text) : root_(root), from_text_(from_text) {}

  std::string error;
  // The event (1-based, counted over every callback below) at which the
  // record was refused; 0 when it was not (a syntax error or success).
  std::size_t failed_event = 0;
  // The library's text of a syntax error, for the rare one the reader's own
  // scan does not name.
  std::string library_error;
  Json result;

  // -- nlohmann SAX interface --
  bool null() { return ++events_, scalar(Json(nullptr)); }
  bool boolean(bool v) { return ++events_, scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return ++events_, scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return ++events_, scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return ++events_, scalar(Json(v)); }
  bool string(std::string& v) { return ++events_, scalar(Json(v)); }
  bool binary(Json::binary_t&) { return ++events_, fail("invalid type: binary"); }

  bool start_object(std::size_t) { return ++events_, open(true); }
  bool start_array(std::size_t) { return ++events_, open(false); }

  bool key(std::string& k) {
    ++events_;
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

  bool end_object() { return ++events_, close(); }
  bool end_array() { return ++events_, close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    library_error = library_reason(ex);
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
      failed_event = events_;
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
        if (from_text_) return fail("trailing characters");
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
  const bool from_text_;
  std::size_t events_ = 0;
  std::vector<Frame> frames_;
};

}  // namespace

Result<Json> read_record_text(std::string_view text, const RecordSpec& spec) {
  RecordHandler handler(spec, true);
  // The library skips a byte order mark; here only white space may stand
  // before the value, so such a text goes straight to the scan below.
  bool ok = false;
  if (!text.starts_with("\xEF\xBB\xBF")) {
    try {
      ok = Json::sax_parse(text.begin(), text.end(), &handler);
    } catch (const std::exception& ex) {
      handler.library_error = library_reason(ex);
    }
  }
  if (ok) return std::move(handler.result);
  Problem problem;
  if (handler.failed_event != 0) {
    problem = Scanner(text).find_event(handler.failed_event);
    problem.reason = handler.error;
  } else {
    problem = Scanner(text).first_error();
    if (problem.reason.empty()) {
      problem = {handler.library_error.empty() ? "invalid JSON" : handler.library_error, text.size()};
    }
  }
  return Err(problem.reason + position_suffix(text, problem.offset));
}

Result<Json> read_record_value(const Json& value, const RecordSpec& spec) {
  RecordHandler handler(spec, false);
  if (!handler.feed(value)) return Err(handler.error);
  return std::move(handler.result);
}

}  // namespace brevora::json
