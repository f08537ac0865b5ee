#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "util/result.h"

// The loopback listener that reads and sorts request heads before the HTTP server reads a body.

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

// `taken` (a complete head and what followed it) as the front hands it to
// the server. The head loses its Accept-Encoding lines, so answers go
// uncompressed: on a loopback connection compressing an answer costs far
// more time than the bytes it saves (Brotli took 110 ms for 70 KB). A head
// with neither Content-Length nor Transfer-Encoding gains "Content-Length: 0":
// such a request has no body, and the server would otherwise read one until
// the connection ends.
std::string as_served(std::string_view taken);

// `head` (a complete head, its empty line included) with the whole `body`
// it framed, as the front hands them to the server once the body has been
// read: Accept-Encoding dropped as above, the body's framing (Content-Length,
// Transfer-Encoding) and Expect replaced by one Content-Length of `body`.
std::string as_served_with_body(std::string_view head, std::string_view body);

// Reads a head ending in an empty line; nullopt when it is not HTTP/1.x,
// frames its body other than by Content-Length or one "chunked" coding, or
// breaks the message syntax in a way that lets two readers frame it apart
// (RFC 9112): a CR or LF that is not part of a CRLF, a field name that is no
// token (white space before its colon), both Content-Length and
// Transfer-Encoding, or Content-Length values that differ.
std::optional<RequestHead> parse_request_head(std::string_view head);

struct FrontLimits {
  int head_ms = 5000;   // from connecting, or from the last answer, to a complete head
  int stall_ms = 5000;  // a body read or a write waits no longer for progress
  int body_ms = 30000;  // a whole body arrives within this, from the end of its head
  std::size_t max_head = 64 * 1024;
  std::size_t max_connections = 512;  // beyond it the oldest connection without a head goes
  std::size_t call_threads = 8;
  std::size_t max_body = 64u << 20;       // a chunked body's data beyond it: 413
  std::size_t max_buffered = 128u << 20;  // body bytes held for all connections together
};

// The loopback listener in front of the door's HTTP server. Connections wait
// for their head on one thread, holding nothing else, and are closed when it
// is not complete in time; each head is then classified before any body is
// read. A call's body is read whole on that same thread too, within the
// stall and body limits (400 and the connection closed otherwise), so a call
// takes a thread of the pool only once all of it is there. While the bodies
// held (read, or waiting for their call) reach max_buffered, no more body
// bytes are read. Calls and assets are served by a small pool of threads,
// event streams each on a thread of their own, so streams never take a
// call's thread.
class HttpFront {
 public:
  enum class Lane {
    kRefuse,    // 403 with no body, connection closed
    kTooLarge,  // 413 with no body, connection closed
    kCall,      // served by the pool; the connection may serve more requests
    kStream,    // served on a thread of its own, then closed
  };
  using Classify = std::function<Lane(const RequestHead&)>;
  // Serves one request read from `stream`; true keeps the connection open.
  using Serve = std::function<bool(httplib::Stream& stream)>;

  HttpFront(FrontLimits limits, Classify classify, Serve serve);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port); answers the port.
  [[nodiscard]] Result<int> bind(int port);
  // The listening socket, or -1 when not bound or stopped.
  int listener() const;
  // Serves until stop(); returns once every thread it started has ended.
  void run();
  // Ends run(), from any thread; also before run() has started.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevora::shell
