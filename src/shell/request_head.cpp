#include "shell/request_head.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/http_library.h"
#include "util/text.h"

namespace brevora::shell {

namespace {

std::string trim_blanks(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  std::size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// RFC 9110 tchar: what a field name is made of.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A control byte that a head may not hold (RFC 9110 section 5.5): every one
// but horizontal tab, DEL included. CR and LF are looked at as line breaks.
bool is_refused_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F; }

// A head line's header name in lower case; empty when the line has none.
std::string header_name(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return "";
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return text::to_lower_ascii(name);
}

// A Content-Length value (one or more digits, nothing else) without its
// leading zeros, "0" for zero; nullopt for anything else.
std::optional<std::string_view> length_digits(std::string_view value) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::size_t first = value.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : value.substr(first);
}

}  // namespace

std::size_t bare_line_break(std::string_view bytes, std::size_t from) {
  for (std::size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return i;
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] != '\n') return i;
  }
  return std::string_view::npos;
}

std::string as_served(std::string_view taken) {
  std::size_t end = taken.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::string(taken);
  std::string out;
  out.reserve(taken.size() + 20);
  bool framed = false;
  for (std::size_t at = 0; at < end + 2;) {
    std::size_t line_end = taken.find("\r\n", at);
    std::string_view line = taken.substr(at, line_end - at);
    std::string name = at == 0 ? "" : header_name(line);
    framed = framed || name == "content-length" || name == "transfer-encoding";
    if (name != "accept-encoding") {
      out += line;
      out += "\r\n";
    }
    at = line_end + 2;
  }
  if (!framed) out += "Content-Length: 0\r\n";
  out += taken.substr(end + 2);
  return out;
}

std::string served_head(std::string_view head, std::size_t body_size) {
  std::string out;
  out.reserve(head.size() + 24);
  std::size_t end = head.size() >= 2 ? head.size() - 2 : 0;  // the empty line
  for (std::size_t at = 0; at < end;) {
    std::size_t line_end = head.find("\r\n", at);
    if (line_end == std::string_view::npos || line_end > end) line_end = end;
    std::string_view line = head.substr(at, line_end - at);
    std::string name = at == 0 ? "" : header_name(line);
    if (name != "accept-encoding" && name != "content-length" && name != "transfer-encoding" && name != "expect") {
      out += line;
      out += "\r\n";
    }
    at = line_end + 2;
  }
  out += "Content-Length: " + std::to_string(body_size) + "\r\n\r\n";
  return out;
}

std::optional<RequestHead> parse_request_head(std::string_view head) {
  if (bare_line_break(head, 0) != std::string_view::npos || head.ends_with('\r')) return std::nullopt;
  // The request line and the field values alike; a field name holding one
  // is no token either.
  if (std::any_of(head.begin(), head.end(), [](char c) { return is_refused_control(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < head.size();) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    lines.push_back(head.substr(at, end - at));
    at = end + 2;
  }
  if (lines.empty()) return std::nullopt;

  RequestHead out;
  std::string_view request_line = lines[0];
  std::size_t sp1 = request_line.find(' ');
  std::size_t sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  if (!request_line.substr(sp2 + 1).starts_with("HTTP/1.")) return std::nullopt;
  out.method = std::string(request_line.substr(0, sp1));
  std::string target(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t q = target.find('?');
  out.path = decode_url(target.substr(0, q), false);
  if (q != std::string::npos) {
    std::string_view query = std::string_view(target).substr(q + 1);
    for (std::size_t at = 0; at <= query.size();) {
      std::size_t amp = query.find('&', at);
      if (amp == std::string_view::npos) amp = query.size();
      std::string_view pair = query.substr(at, amp - at);
      std::size_t eq = pair.find('=');
      std::string name = decode_url(std::string(pair.substr(0, eq)), true);
      if (name == "key" && !out.has_query_key) {
        out.has_query_key = true;
        out.query_key = eq == std::string_view::npos ? "" : decode_url(std::string(pair.substr(eq + 1)), true);
      }
      at = amp + 1;
    }
  }

  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view name = lines[i].substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    out.headers.emplace(std::string(name), trim_blanks(lines[i].substr(colon + 1)));
  }
  // Two framings, or two lengths, would let two readers end the body apart.
  if (out.headers.count("Transfer-Encoding") > 0 && out.headers.count("Content-Length") > 0) return std::nullopt;
  // The server reads a chunked body and nothing else; any other coding
  // would leave it reading until the connection ends.
  if (std::size_t codings = out.headers.count("Transfer-Encoding"); codings > 0) {
    if (codings > 1 || text::to_lower_ascii(out.headers.find("Transfer-Encoding")->second) != "chunked") return std::nullopt;
    out.has_body = true;
  }
  // RFC 9112 section 3.2: two Host lines could name two servers.
  if (out.headers.count("Host") > 1) return std::nullopt;
  // Every value of every Content-Length line (a line may hold a list) must
  // be one or more digits, and all of them the same number.
  std::optional<std::string> length;
  auto [first, last] = out.headers.equal_range("Content-Length");
  for (auto it = first; it != last; ++it) {
    std::string_view values = it->second;
    for (std::size_t at = 0; at <= values.size();) {
      std::size_t comma = std::min(values.find(',', at), values.size());
      std::string value = trim_blanks(values.substr(at, comma - at));
      std::optional<std::string_view> digits = length_digits(value);
      if (!digits || (length && *length != *digits)) return std::nullopt;
      length = std::string(*digits);
      at = comma + 1;
    }
  }
  if (length) {
    out.content_length = length->size() > 18 ? UINT64_MAX : std::stoull(*length);
    if (out.content_length > 0) out.has_body = true;
  }
  return out;
}

}  // namespace brevora::shell
