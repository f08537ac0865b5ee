#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/command_thread.h"
#include "shell/event_bus.h"
#include "shell/http_front.h"
#include "shell/services.h"
#include "util/result.h"

// The loopback HTTP door to the commands, services, events and views. stop() is safe from any thread; bind() and run() are called by the door's owner.

namespace brevora::shell {

// The loopback HTTP door: the views (in any browser) reach the commands with
// POST /ipc/<name>, the shell services with POST /ipc/plugin:..., the events
// with GET /events (Server-Sent Events) and the embedded assets with every
// other GET. Binds 127.0.0.1 only. Every request must carry the bound address
// as Host and no foreign Origin; /ipc/ and /events need the per-launch key.
// Every check is made on the request's head, and a refused request is
// closed before any body is read: 403 for the checks above, 400 for a second
// key line, 415 for a Content-Encoding other than identity (bodies are taken
// as sent). A request with no body length has no body; a body, however
// framed, is at most 64 MiB (else 413). Only an answer from the door's
// handlers keeps the connection open, for the next request on it, pipelined
// or not: after a refusal or a body that could not be read, it closes and
// nothing after that request is read. At most a few event streams are open at a time; a new one closes
// the oldest. Every page carries the content security policy.
//
// Requests are served on the front's threads (HttpFront); a call holds its
// thread until its answer comes. `commands`, `events` and `services` must
// outlive the door, and the door is destroyed only when run() has returned
// or never ran.
class HttpDoor {
 public:
  struct Options {
    int port = 0;     // 0: any free port
    std::string key;  // the per-launch key (required)
    FrontLimits limits;
    std::string test_page;  // when set, this file answers every page request (same policy)
  };

  HttpDoor(CommandThread& commands, EventBus& events, const ShellServices& services, Options options);
  ~HttpDoor();

  // Binds the socket and answers the port; fails with "Failed to bind <address>: <OS error>".
  [[nodiscard]] Result<int> bind();
  // Serves until stop(); returns when the server has shut down.
  void run();
  // Ends run(): closes every event stream and the listening socket.
  void stop();

  // "http://127.0.0.1:PORT/#key=KEY".
  std::string address() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Compares two texts in time that depends only on their lengths. Safe from any thread.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace brevora::shell
