#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <httplib.h>

#include "shell/connection_stream.h"
#include "shell/request_head.h"
#include "util/result.h"

// The loopback listener that reads and sorts request heads before the HTTP server reads a body.

namespace brevora::shell {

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
//
// Threads: bind() and run() are called by the front's owner, run() once and
// on one thread; stop() and listener() are safe from any thread. The owner
// destroys the front only when run() has returned or never ran.
class HttpFront {
 public:
  enum class Lane {
    kRefuse,    // 403 with no body, connection closed
    kTooLarge,  // 413 with no body, connection closed
    kCall,      // served by the pool; the connection may serve more requests
    kStream,    // served on a thread of its own, then closed
  };
  // Runs on the thread that runs run(), one head at a time.
  using Classify = std::function<Lane(const RequestHead&)>;
  // Serves one request read from `stream`; true keeps the connection open.
  // Runs on the pool's threads and on the streams' threads, so on several
  // threads at once; `stream` is valid only during the call. A call's body
  // is read whole before, and may be taken from the stream.
  using Serve = std::function<bool(ConnectionStream& stream)>;

  // Neither `classify` nor `serve` is called once run() has returned.
  HttpFront(FrontLimits limits, Classify classify, Serve serve);
  // Stops the front and closes the listening socket.
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port); answers the port.
  [[nodiscard]] Result<int> bind(int port);
  // The listening socket, or -1 when not bound; it stays open until the
  // front is destroyed.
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
