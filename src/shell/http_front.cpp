#include "shell/http_front.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "shell/body_room.h"
#include "shell/chunked_decoder.h"
#include "shell/connection_stream.h"
#include "util/fs.h"
#include "util/text.h"

namespace brevora::shell {

namespace {

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000000));
}

void close_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Writes a short answer without waiting; a peer that does not take it loses it.
void answer_and_close(int fd, std::string_view status) {
  std::string text = "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    // Nothing more to do: the connection is closed either way.
  }
  close_connection(fd);
}

}  // namespace

struct HttpFront::Impl {
  struct Connection {
    int fd = -1;
    std::string taken;  // while the body is read, and once it is whole: its head alone
    Clock::time_point deadline;
    uint64_t order = 0;       // accept order: the oldest goes first when full
    std::size_t scanned = 0;  // bytes of the head checked for a bare CR or LF

    // A call's body being read.
    bool in_body = false;
    bool chunked = false;
    uint64_t length = 0;  // a declared body's
    std::string body;   // the call's body, held once from here to the call
    std::string after;  // once the body is whole: the bytes that followed it
    ChunkedDecoder decoder;
    Clock::time_point stalled;  // no progress until then: the body is not coming
    std::string pending;        // body bytes taken with the head before its room was held
    BodyRoom::Claim room;       // once reserved, the body may be read
  };

  FrontLimits limits;
  Classify classify;
  Serve serve;

  std::atomic<int> listener{-1};
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  uint64_t accepted = 0;

  // Reserved by the front thread, given back by the claims of the front's
  // and the pool's connections; declared before them, so that it outlives them.
  BodyRoom room;
  std::vector<Connection> waiting;  // front thread only

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Connection> calls;     // for the pool
  std::deque<Connection> returned;  // from the pool, to wait for their next head
  std::size_t busy = 0;             // connections the pool and the streams hold
  int stream_threads = 0;

  Impl(FrontLimits l, Classify c, Serve s)
      : limits(l), classify(std::move(c)), serve(std::move(s)), room(l.max_buffered) {
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  }
  ~Impl() {
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }

  void poke() {
    char one = 1;
    if (::write(wake[1], &one, 1) < 0) {
      // A full pipe already wakes the front.
    }
  }

  Clock::time_point head_deadline() const { return Clock::now() + std::chrono::milliseconds(limits.head_ms); }

  // Closes a connection the front holds; what its body held goes back with
  // the connection.
  void drop(Connection& c, std::string_view status = {}) {
    if (status.empty()) {
      close_connection(c.fd);
    } else {
      answer_and_close(c.fd, status);
    }
  }

  void hand_to_pool(Connection c) {
    std::lock_guard lock(mutex);
    ++busy;
    calls.push_back(std::move(c));
    changed.notify_one();
  }

  // A connection whose head is complete leaves the wait, or starts reading
  // its body; anything else stays. Answers false when the connection was
  // handed on or closed.
  bool dispatch_if_ready(Connection& c) {
    std::size_t end = c.taken.find("\r\n\r\n", c.scanned >= 3 ? c.scanned - 3 : 0);
    std::size_t head_size = end == std::string::npos ? c.taken.size() : end + 4;
    std::string_view so_far = std::string_view(c.taken).substr(0, head_size);
    if (bare_line_break(so_far, c.scanned) != std::string_view::npos) {
      answer_and_close(c.fd, "400 Bad Request");
      return false;
    }
    c.scanned = so_far.ends_with('\r') ? head_size - 1 : head_size;
    if (end == std::string::npos) {
      if (c.taken.size() <= limits.max_head) return true;
      close_connection(c.fd);
      return false;
    }
    std::optional<RequestHead> head = parse_request_head(std::string_view(c.taken).substr(0, end + 2));
    if (!head) {
      answer_and_close(c.fd, "400 Bad Request");
      return false;
    }
    Lane lane = classify(*head);
    if (lane == Lane::kCall && head->has_body) return start_body(c, *head, end + 4);
    if (lane == Lane::kCall || lane == Lane::kStream) c.taken = as_served(c.taken);
    switch (lane) {
      case Lane::kMalformed:
        answer_and_close(c.fd, "400 Bad Request");
        return false;
      case Lane::kRefuse:
        answer_and_close(c.fd, "403 Forbidden");
        return false;
      case Lane::kTooLarge:
        answer_and_close(c.fd, "413 Payload Too Large");
        return false;
      case Lane::kUnsupported:
        answer_and_close(c.fd, "415 Unsupported Media Type");
        return false;
      case Lane::kCall:
        hand_to_pool(std::move(c));
        return false;
      case Lane::kStream:
        start_stream(std::move(c));
        return false;
    }
    return false;
  }

  // Starts reading a call's body, whose head takes `head_size` bytes of
  // what was taken; answers as dispatch_if_ready.
  bool start_body(Connection& c, const RequestHead& head, std::size_t head_size) {
    std::string rest = c.taken.substr(head_size);
    c.taken.resize(head_size);
    c.in_body = true;
    c.chunked = head.headers.count("Transfer-Encoding") > 0;
    c.length = head.content_length;
    // A chunked body announces no length: it may take the most a body may.
    std::size_t most = std::min(limits.max_body, limits.max_buffered);
    uint64_t need = c.chunked ? most : c.length;
    if (need > std::max(most, BodyRoom::kSmallBody)) {
      answer_and_close(c.fd, "413 Payload Too Large");
      return false;
    }
    c.room = BodyRoom::Claim(need);
    room.reserve(c.room);
    c.body.clear();
    c.decoder = ChunkedDecoder();
    c.deadline = Clock::now() + std::chrono::milliseconds(limits.body_ms);
    c.stalled = Clock::now() + std::chrono::milliseconds(limits.stall_ms);
    auto expect = head.headers.find("Expect");
    if (expect != head.headers.end() && text::to_lower_ascii(expect->second) == "100-continue") {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        // A client that waits for it sends its body after its own delay.
      }
    }
    if (!c.room.reserved()) {
      c.pending = std::move(rest);
      return true;
    }
    return take_body(c, rest);
  }

  // Adds bytes of the body being read; once it is whole, the request goes to
  // the pool with the bytes that followed it. Answers as dispatch_if_ready.
  bool take_body(Connection& c, std::string_view in) {
    bool whole = false;
    if (c.chunked) {
      switch (c.decoder.feed(in, c.body, std::min(limits.max_body, limits.max_buffered))) {
        case ChunkedDecoder::State::kBad:
          drop(c, "400 Bad Request");
          return false;
        case ChunkedDecoder::State::kTooLarge:
          drop(c, "413 Payload Too Large");
          return false;
        case ChunkedDecoder::State::kDone:
          whole = true;
          break;
        case ChunkedDecoder::State::kMore:
          break;
      }
    } else {
      // Room for all of it at once: growing by steps would hold the old
      // copy beside the new one each time.
      if (c.body.empty()) c.body.reserve(static_cast<std::size_t>(c.length));
      std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(c.length - c.body.size(), in.size()));
      c.body.append(in.substr(0, n));
      in.remove_prefix(n);
      whole = c.body.size() == c.length;
    }
    if (!whole) return true;
    // The body stays where it was read; only the head is written anew.
    c.taken = served_head(c.taken, c.body.size());
    c.after = std::string(in);
    c.in_body = false;
    c.scanned = 0;
    hand_to_pool(std::move(c));
    return false;
  }

  void start_stream(Connection c) {
    {
      std::lock_guard lock(mutex);
      ++busy;
      ++stream_threads;
    }
    try {
      std::thread([this, c = std::move(c)]() mutable {
        ConnectionStream stream(c.fd, std::move(c.taken), {}, {}, limits.stall_ms);
        serve(stream);
        close_connection(c.fd);
        std::lock_guard lock(mutex);
        --busy;
        --stream_threads;
        changed.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      close_connection(c.fd);
      std::lock_guard lock(mutex);
      --busy;
      --stream_threads;
    }
  }

  void pool_worker() {
    while (true) {
      Connection c;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || !calls.empty(); });
        if (calls.empty()) return;
        c = std::move(calls.front());
        calls.pop_front();
      }
      bool large = c.body.size() > BodyRoom::kSmallBody;
      bool keep = false;
      bool freed = false;
      {
        // The body's room, held until its call is served.
        BodyRoom::Claim body_room = std::move(c.room);
        freed = body_room.holds() > 0;
        ConnectionStream stream(c.fd, std::move(c.taken), std::move(c.body), std::move(c.after), limits.stall_ms);
        std::string().swap(c.body);
        std::string().swap(c.after);
        keep = serve(stream) && !stopping;
        if (keep) c.taken = stream.leftover();
      }
      if (freed) poke();  // bodies waiting for room may go on
      // What a large body and its parsed arguments took goes back to the
      // system: the allocator would keep most of it otherwise.
      if (large) ::malloc_trim(0);
      std::lock_guard lock(mutex);
      --busy;
      if (!keep) {
        close_connection(c.fd);
        continue;
      }
      c.scanned = 0;
      returned.push_back(std::move(c));
      poke();
    }
  }

  // Makes room for one more connection: the oldest still waiting for its
  // head goes, else the oldest still sending its body. False when every
  // connection is being served.
  bool evict_oldest() {
    if (waiting.empty()) return false;
    auto oldest = std::min_element(waiting.begin(), waiting.end(), [](const Connection& a, const Connection& b) {
      return std::pair(a.in_body, a.order) < std::pair(b.in_body, b.order);
    });
    drop(*oldest);
    waiting.erase(oldest);
    return true;
  }

  void accept_all(int fd_listener) {
    while (true) {
      int fd = ::accept4(fd_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && evict_oldest()) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
      }
      std::size_t held;
      {
        std::lock_guard lock(mutex);
        held = busy;
      }
      if (waiting.size() + held >= limits.max_connections && !evict_oldest()) {
        close_connection(fd);
        continue;
      }
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      Connection c;
      c.fd = fd;
      c.deadline = head_deadline();
      c.order = accepted++;
      waiting.push_back(std::move(c));
    }
  }

  // Reads what arrived of a body, while there is room for it.
  bool read_body(Connection& c) {
    char buffer[64 * 1024];
    for (int turn = 0; turn < 16; ++turn) {
      ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        c.stalled = Clock::now() + std::chrono::milliseconds(limits.stall_ms);
        if (!take_body(c, std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      drop(c);
      return false;
    }
    return true;
  }

  // Reads what arrived; false when the connection left the wait.
  bool read_some(Connection& c) {
    if (c.in_body) return !c.room.reserved() || read_body(c);
    char buffer[16 * 1024];
    while (true) {
      ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        c.taken.append(buffer, static_cast<std::size_t>(n));
        if (c.taken.find("\r\n\r\n") != std::string::npos || c.taken.size() > limits.max_head) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      close_connection(c.fd);
      return false;
    }
    return dispatch_if_ready(c);
  }

  void front_loop(int fd_listener) {
    std::vector<pollfd> fds;
    while (!stopping) {
      std::deque<Connection> back;
      {
        std::lock_guard lock(mutex);
        back.swap(returned);
      }
      for (Connection& c : back) {
        c.deadline = head_deadline();
        if (dispatch_if_ready(c)) waiting.push_back(std::move(c));
      }

      // Bodies that wait for room get it in the order they came; a body that
      // the front does not read for want of room is not stalled.
      Clock::time_point now = Clock::now();
      bool short_of_room = false;
      std::vector<Connection*> unreserved;
      for (Connection& c : waiting)
        if (c.in_body && !c.room.reserved()) unreserved.push_back(&c);
      std::sort(unreserved.begin(), unreserved.end(), [](auto* a, auto* b) { return a->order < b->order; });
      for (Connection* c : unreserved) {
        if (!room.reserve(c->room)) {
          short_of_room = true;
          c->stalled = now + std::chrono::milliseconds(limits.stall_ms);
        } else if (std::string pending = std::exchange(c->pending, ""); !take_body(*c, pending)) {
          c->fd = -1;  // handed on or closed
        }
      }
      std::erase_if(waiting, [](const Connection& c) { return c.fd < 0; });
      std::erase_if(waiting, [&](Connection& c) {
        bool late = c.deadline <= now || (c.in_body && c.stalled <= now);
        if (!late) return false;
        if (c.in_body) {
          drop(c, "400 Bad Request");
        } else {
          close_connection(c.fd);
        }
        return true;
      });

      int timeout = 1000;
      for (const Connection& c : waiting) {
        timeout = std::min(timeout, ms_until(c.deadline) + 1);
        if (c.in_body) timeout = std::min(timeout, ms_until(c.stalled) + 1);
      }
      // Bodies without room wait in the kernel; a served call wakes the front.
      if (short_of_room) timeout = std::min(timeout, 100);
      fds.assign({{wake[0], POLLIN, 0}, {fd_listener, POLLIN, 0}});
      for (const Connection& c : waiting)
        fds.push_back({c.fd, static_cast<short>(c.in_body && !c.room.reserved() ? 0 : POLLIN), 0});
      int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) break;
      if (n <= 0) continue;

      if (fds[0].revents) {
        char drain[64];
        while (::read(wake[0], drain, sizeof drain) > 0) {
        }
      }
      // Connections first: `waiting` still lines up with `fds` here.
      std::vector<Connection> still;
      still.reserve(waiting.size());
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        Connection& c = waiting[i];
        if (fds[i + 2].revents == 0 || read_some(c)) still.push_back(std::move(c));
      }
      waiting.swap(still);
      if (fds[1].revents) accept_all(fd_listener);
    }
  }

  void shut_down(std::vector<std::thread>& pool) {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      changed.notify_all();
    }
    for (std::thread& t : pool) t.join();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stream_threads == 0; });
    for (Connection& c : returned) close_connection(c.fd);
    for (Connection& c : calls) close_connection(c.fd);
    returned.clear();
    calls.clear();
  }
};

HttpFront::HttpFront(FrontLimits limits, Classify classify, Serve serve)
    : impl_(std::make_unique<Impl>(limits, std::move(classify), std::move(serve))) {}

HttpFront::~HttpFront() {
  stop();
  int fd = impl_->listener.exchange(-1);
  if (fd >= 0) ::close(fd);
}

Result<int> HttpFront::bind(int port) {
  std::string where = "127.0.0.1" + (port ? ":" + std::to_string(port) : std::string());
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Err("Failed to bind " + where + ": " + fs::last_os_error());
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::string error = fs::last_os_error();
    ::close(fd);
    return Err("Failed to bind " + where + ": " + error);
  }
  impl_->listener = fd;
  return static_cast<int>(ntohs(addr.sin_port));
}

int HttpFront::listener() const { return impl_->listener; }

void HttpFront::run() {
  std::vector<std::thread> pool;
  int fd = impl_->listener;
  if (fd >= 0 && !impl_->stopping) {
    for (std::size_t i = 0; i < impl_->limits.call_threads; ++i) pool.emplace_back([this] { impl_->pool_worker(); });
    impl_->front_loop(fd);
  }
  for (Impl::Connection& c : impl_->waiting) close_connection(c.fd);
  impl_->waiting.clear();
  impl_->shut_down(pool);
}

void HttpFront::stop() {
  // Under the lock: run() takes it before it returns, so that a stop from
  // another thread is over before the owner may destroy the front.
  std::lock_guard lock(impl_->mutex);
  impl_->stopping = true;
  impl_->poke();
  impl_->changed.notify_all();
}

}  // namespace brevora::shell
