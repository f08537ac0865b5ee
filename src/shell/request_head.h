#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

// Reading a request head off the wire, and the bytes the door's HTTP server is given in its place. Safe for concurrent access.

namespace brevora::shell {

// A request head as it came off the wire, before any of its body.
struct RequestHead {
  std::string method;
  std::string path;             // percent-decoded, without the query
  bool has_query_key = false;   // a "key" parameter in the query
  std::string query_key;        // its decoded value
  httplib::Headers headers;     // names compare without case
  bool has_body = false;        // a Content-Length above 0 or a Transfer-Encoding
  uint64_t content_length = 0;  // as announced (0 without one)
};

// `taken` (a complete head and what followed it) as the front gives it to
// the server. The head loses its Accept-Encoding lines, so answers go
// uncompressed: on a loopback connection compressing an answer costs far
// more time than the bytes it saves (Brotli took 110 ms for 70 KB). A head
// with neither Content-Length nor Transfer-Encoding gains "Content-Length: 0":
// such a request has no body, and the server would otherwise read one until
// the connection ends.
std::string as_served(std::string_view taken);

// `head` (a complete head, its empty line included) as the front gives it
// to the server once the whole body it framed, of `body_size` bytes, has
// been read: Accept-Encoding dropped as above, the body's framing
// (Content-Length, Transfer-Encoding) and Expect replaced by one
// Content-Length of `body_size`. The body goes to the server as it is.
std::string served_head(std::string_view head, std::size_t body_size);

// Reads a head ending in an empty line; nullopt when it is not HTTP/1.x,
// frames its body other than by Content-Length or one "chunked" coding, or
// breaks the message syntax in a way that lets two readers frame it apart
// (RFC 9112): a CR or LF that is not part of a CRLF, a field name that is no
// token (white space before its colon), both Content-Length and
// Transfer-Encoding, a Content-Length value that is not one or more digits,
// Content-Length values that differ, or more than one Host. A request line
// or field value holding a control byte other than horizontal tab (NUL and
// DEL among them) is refused too; bytes from 0x80 up are taken. A length
// too long to count is UINT64_MAX.
std::optional<RequestHead> parse_request_head(std::string_view head);

// The offset of the first CR or LF in `bytes` from `from` on that is not
// part of a CRLF, or npos. A CR that ends `bytes` may still be followed by
// its LF and is not counted.
std::size_t bare_line_break(std::string_view bytes, std::size_t from);

}  // namespace brevora::shell
