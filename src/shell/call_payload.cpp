#include "shell/call_payload.h"

#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

namespace brevora::shell {

namespace {

// A string literal longer than this is decoded here instead of by the
// library, whose reader holds two copies of every string beside its text.
constexpr std::size_t kLongLiteral = 64 * 1024;

// A string literal of the text: the offsets of its quotes, and its place
// among the text's literals (keys and values alike), counted from 0.
struct Literal {
  std::size_t open = 0;
  std::size_t close = 0;
  std::size_t index = 0;
  std::size_t length() const { return close - open - 1; }
};

// The text's literals longer than kLongLiteral, in order; false when a
// literal is not closed (the text is no JSON then). Outside literals a
// text that parses holds no quote or backslash, so the literals found are
// the ones the library reads.
bool find_long_literals(std::string_view text, std::vector<Literal>& out) {
  std::size_t index = 0;
  for (std::size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at)) {
    std::size_t i = at + 1;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    if (i >= text.size()) return false;
    Literal literal{at, i, index++};
    if (literal.length() > kLongLiteral) out.push_back(literal);
    at = i + 1;
  }
  return true;
}

int hex_digits(const char* p) {
  int value = 0;
  for (int k = 0; k < 4; ++k) {
    char c = p[k];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The UTF-8 bytes of `code_point` at `out`; answers their count.
std::size_t put_utf8(char* out, int code_point) {
  auto byte = [](int v) { return static_cast<char>(static_cast<unsigned char>(v)); };
  if (code_point < 0x80) {
    out[0] = byte(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = byte(0xC0 | (code_point >> 6));
    out[1] = byte(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = byte(0xE0 | (code_point >> 12));
    out[1] = byte(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = byte(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = byte(0xF0 | (code_point >> 18));
  out[1] = byte(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = byte(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = byte(0x80 | (code_point & 0x3F));
  return 4;
}

// The length of the UTF-8 sequence at in[0..n) that the library takes
// (RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF), or 0.
std::size_t utf8_length(const unsigned char* in, std::size_t n) {
  auto within = [&](std::size_t k, unsigned lo, unsigned hi) { return k < n && in[k] >= lo && in[k] <= hi; };
  unsigned char c = in[0];
  if (c >= 0xC2 && c <= 0xDF) return within(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return within(1, lo, hi) && within(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return within(1, lo, hi) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Decodes a literal's inside, in[0..n), as the library does, to `out`,
// which may lie in the same bytes at or before `in`: no byte is written
// before it has been read. Answers the decoded size; nullopt where the
// library refuses the literal.
std::optional<std::size_t> decode_literal(const char* in, std::size_t n, char* out) {
  std::size_t r = 0;
  std::size_t w = 0;
  while (r < n) {
    unsigned char c = static_cast<unsigned char>(in[r]);
    if (c < 0x20) return std::nullopt;
    if (c < 0x80 && c != '\\') {
      out[w++] = in[r++];
      continue;
    }
    if (c >= 0x80) {
      std::size_t length = utf8_length(reinterpret_cast<const unsigned char*>(in + r), n - r);
      if (length == 0) return std::nullopt;
      for (std::size_t k = 0; k < length; ++k) out[w++] = in[r++];
      continue;
    }
    if (r + 1 >= n) return std::nullopt;
    char escaped = in[r + 1];
    if (escaped != 'u') {
      std::string_view from = "\"\\/bfnrt";
      std::string_view to = "\"\\/\b\f\n\r\t";
      std::size_t which = from.find(escaped);
      if (which == std::string_view::npos) return std::nullopt;
      out[w++] = to[which];
      r += 2;
      continue;
    }
    if (r + 6 > n) return std::nullopt;
    int code_point = hex_digits(in + r + 2);
    if (code_point < 0 || (code_point >= 0xDC00 && code_point <= 0xDFFF)) return std::nullopt;
    r += 6;
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      if (r + 6 > n || in[r] != '\\' || in[r + 1] != 'u') return std::nullopt;
      int low = hex_digits(in + r + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
      r += 6;
    }
    w += put_utf8(out + w, code_point);
  }
  return w;
}

// Builds the value as the library's own parser does (a key repeated in an
// object keeps its first place and its last value), moving each string out
// of the reader instead of copying it, and putting each long literal's
// decoded text where the empty literal that stands for it is read.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // `decoded`: the long literals' texts by their place among the literals, in order.
  explicit Builder(std::vector<std::pair<std::size_t, std::string>> decoded) : decoded_(std::move(decoded)) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(next_string(v)); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    slot_ = &(*open_.back())[next_string(k)];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json take() { return std::move(root_); }

 private:
  template <class V>
  bool put(V&& v) {
    if (open_.empty()) {
      root_ = Json(std::forward<V>(v));
      last_ = &root_;
    } else if (open_.back()->is_array()) {
      open_.back()->get_ref<Json::array_t&>().emplace_back(std::forward<V>(v));
      last_ = &open_.back()->back();
    } else {
      *slot_ = Json(std::forward<V>(v));
      last_ = slot_;
    }
    return true;
  }
  bool open(Json container) {
    put(std::move(container));
    open_.push_back(last_);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  std::string next_string(std::string& read) {
    std::size_t index = strings_++;
    if (next_decoded_ < decoded_.size() && decoded_[next_decoded_].first == index) {
      return std::move(decoded_[next_decoded_++].second);
    }
    return std::move(read);
  }

  Json root_;
  std::vector<Json*> open_;  // the containers being filled, outermost first
  Json* slot_ = nullptr;     // the open object's member whose value comes next
  Json* last_ = nullptr;     // the value put last
  std::vector<std::pair<std::size_t, std::string>> decoded_;
  std::size_t next_decoded_ = 0;
  std::size_t strings_ = 0;  // literals read so far
};

std::optional<Json> build(const std::string& text, std::vector<std::pair<std::size_t, std::string>> decoded) {
  try {
    Builder builder(std::move(decoded));
    if (!Json::sax_parse(text, &builder)) return std::nullopt;
    return builder.take();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Json> parse_call_json(std::string text) {
  std::vector<Literal> long_literals;
  if (!find_long_literals(text, long_literals)) return std::nullopt;
  if (long_literals.empty()) return build(text, {});

  // What the library reads: the text with each long literal left empty.
  std::string rest;
  std::size_t from = 0;
  for (const Literal& l : long_literals) {
    rest.append(text, from, l.open - from);
    rest += "\"\"";
    from = l.close + 1;
  }
  rest.append(text, from);

  // The longest is decoded to the front of the text itself (every other
  // one is read by then), the others to texts of their own.
  std::size_t longest = 0;
  for (std::size_t i = 1; i < long_literals.size(); ++i) {
    if (long_literals[i].length() > long_literals[longest].length()) longest = i;
  }
  std::vector<std::pair<std::size_t, std::string>> decoded(long_literals.size());
  for (std::size_t i = 0; i < long_literals.size(); ++i) {
    if (i == longest) continue;
    const Literal& l = long_literals[i];
    std::string value(l.length(), '\0');
    std::optional<std::size_t> size = decode_literal(text.data() + l.open + 1, l.length(), value.data());
    if (!size) return std::nullopt;
    value.resize(*size);
    value.shrink_to_fit();
    decoded[i] = {l.index, std::move(value)};
  }
  const Literal& l = long_literals[longest];
  std::optional<std::size_t> size = decode_literal(text.data() + l.open + 1, l.length(), text.data());
  if (!size) return std::nullopt;
  text.resize(*size);
  decoded[longest] = {l.index, std::move(text)};
  return build(rest, std::move(decoded));
}

Payload read_call_payload(std::string_view content_type, std::string body) {
  Payload payload;
  std::string base(content_type.substr(0, content_type.find(';')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (!base.empty() && base != "application/json") {
    payload.is_bytes = true;
    return payload;
  }
  if (body.empty()) return payload;
  std::optional<Json> value = parse_call_json(std::move(body));
  if (!value) {
    payload.is_bytes = true;
    return payload;
  }
  payload.value = std::move(*value);
  return payload;
}

}  // namespace brevora::shell
