/*
 * Writes JSON values as compact or indented text, parses text into values, and words values and
 * their types for error reasons. compact() walks objects and arrays itself and copies strings in
 * runs, escaping only quotes, backslashes and control bytes. It leaves numbers, booleans, null,
 * binary and any string that is not UTF-8 to the library's dump. parse() and library_reason() turn
 * the library's exceptions into plain reasons.
 */
#include "util/json.h"

#include <cstdint>

#include "util/text.h"

namespace brevora::json {
namespace {

// An indent of -1 writes no spaces or line breaks, false leaves non-ASCII bytes unescaped, and
// replace puts U+FFFD in place of invalid UTF-8 instead of throwing.
std::string library_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A string as the library writes it, without its byte-at-a-time decoding:
// runs that need no escape are copied whole. A text that is not UTF-8 goes
// to the library, whose replacement of the bad bytes stays the rule.
void write_string(std::string& out, const std::string& s) {
  const std::size_t start = out.size();
  bool checked = false;  // the text is known to be UTF-8
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      // The first byte at or above 0x80 triggers one check of the whole string; after that, such
      // bytes are copied without checking again.
      if (c < 0x80 || checked) continue;
      if (!text::is_valid_utf8(s)) {
        // For an invalid text, the quote and runs written so far are dropped and the library
        // writes the whole string instead.
        out.resize(start);
        out += library_compact(Json(s));
        return;
      }
      checked = true;
      continue;
    }
    // run is the first byte not yet copied. For "a\nb", the escape at index 1 flushes "a" and
    // writes \n, and "b" is copied after the loop.
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        write_value(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        write_value(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    default:  // numbers, booleans, null and binary in the library's own form
      out += library_compact(value);
  }
}

}  // namespace

std::string compact(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string library_reason(const std::exception& ex) {
  std::string what = ex.what();
  std::size_t close = what.find("] ");
  // "[json.exception.type_error.302] type must be string" yields "type must be string"; a text
  // without that prefix comes back whole.
  if (what.rfind("[json.exception.", 0) == 0 && close != std::string::npos) return what.substr(close + 2);
  return what;
}

namespace {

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

}  // namespace brevora::json
