#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <httplib.h>

#include "shell/connection_stream.h"
#include "shell/request_head.h"
#include "util/result.h"

// The loopback listener in front of the door's HTTP server; run() on one thread, stop() from any.

namespace brevora::shell {

struct FrontLimits {
  int head_ms = 5000;   // from connecting, or from the last answer, to a complete head
  int stall_ms = 5000;  // the longest wait for progress in reading a body or writing
  int body_ms = 30000;  // the longest a whole body may take, from the end of its head
  std::size_t max_head = 64 * 1024;
  std::size_t max_connections = 512;  // beyond it the oldest connection without a head is closed
  std::size_t call_threads = 8;
  std::size_t max_body = 64u << 20;       // a chunked body's data beyond it: 413
  std::size_t max_buffered = 128u << 20;  // the most body bytes kept for all calls; others wait unread
};

// Reads each request head on one thread and sorts it before any body is
// read; a call's body is read whole on that thread too, and only then does
// the call take a thread of the pool. Event streams get a thread each, so
// they never take a call's thread. A head or body that is late, too large
// or malformed closes its connection, with 400 or 413 where one is due; so
// does a head that `classify` refuses, with the answer its lane names.
//
// Threads: bind() and run() by the owner, run() once; stop() and listener()
// from any thread. Destroy the front only once run() has returned or if it
// never ran.
class HttpFront {
 public:
  enum class Lane {
    kMalformed,    // 400 with no body, connection closed
    kRefuse,       // 403 with no body, connection closed
    kTooLarge,     // 413 with no body, connection closed
    kUnsupported,  // 415 with no body, connection closed
    kCall,      // served by the pool; the connection may serve more requests
    kStream,    // served on a thread started for it, then closed
  };
  // Runs on run()'s thread, one head at a time.
  using Classify = std::function<Lane(const RequestHead&)>;
  // Serves one request from `stream`, valid only during the call; true keeps
  // the connection open. Runs on several threads at once. A call's body is
  // there whole and may be taken from the stream.
  using Serve = std::function<bool(ConnectionStream& stream)>;

  // Neither `classify` nor `serve` is called once run() has returned.
  HttpFront(FrontLimits limits, Classify classify, Serve serve);
  // Stops the front and closes the listening socket.
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port) and answers the port; on
  // failure nothing is bound.
  [[nodiscard]] Result<int> bind(int port);
  // The listening socket, or -1 before bind(); open until the front is destroyed.
  int listener() const;
  // Serves until stop(), then returns once every thread it started has
  // ended; returns at once when not bound or already stopped.
  void run();
  // Makes run() return, or return at once if it has not started yet.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevora::shell
