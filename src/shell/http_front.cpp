#include "shell/http_front.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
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
#include <vector>

#include "shell/http_library.h"
#include "util/fs.h"
#include "util/text.h"

namespace brevora::shell {

namespace {

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000000));
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  while (true) {
    int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

std::string trim_blanks(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  std::size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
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

// A head line's header name in lower case; empty when the line has none.
std::string header_name(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return "";
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return text::to_lower_ascii(name);
}

// One connection as the door's HTTP server reads it: the bytes the front has
// already taken first, then the socket, each wait bounded.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string taken, const FrontLimits& limits)
      : fd_(fd), taken_(std::move(taken)), limits_(limits), body_deadline_(Clock::now() + std::chrono::milliseconds(limits.body_ms)) {}

  bool is_readable() const override { return offset_ < taken_.size() || wait_for(fd_, POLLIN, 0); }
  bool is_writable() const override { return wait_for(fd_, POLLOUT, limits_.stall_ms); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ < taken_.size()) {
      std::size_t n = std::min(size, taken_.size() - offset_);
      std::copy_n(taken_.data() + offset_, n, ptr);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    // Past the deadline nothing more is read, however fast it arrives.
    int left = ms_until(body_deadline_);
    if (left == 0 || !wait_for(fd_, POLLIN, std::min(limits_.stall_ms, left))) return -1;
    while (true) {
      ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait_for(fd_, POLLOUT, limits_.stall_ms)) return -1;
      } else {
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(true, ip, port); }
  socket_t socket() const override { return fd_; }

  // Bytes taken but not read: the start of the next request.
  std::string leftover() const { return taken_.substr(std::min(offset_, taken_.size())); }

 private:
  void address_of(bool local, std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int rc = local ? ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len)
                   : ::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0) return;
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
  }

  int fd_;
  std::string taken_;
  std::size_t offset_ = 0;
  const FrontLimits& limits_;
  Clock::time_point body_deadline_;
};

}  // namespace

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

std::optional<RequestHead> parse_request_head(std::string_view head) {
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
    out.headers.emplace(std::string(lines[i].substr(0, colon)), trim_blanks(lines[i].substr(colon + 1)));
  }
  // The server reads a chunked body and nothing else; any other coding
  // would leave it reading until the connection ends.
  if (std::size_t codings = out.headers.count("Transfer-Encoding"); codings > 0) {
    if (codings > 1 || text::to_lower_ascii(out.headers.find("Transfer-Encoding")->second) != "chunked") return std::nullopt;
    out.has_body = true;
  }
  auto length = out.headers.find("Content-Length");
  if (length != out.headers.end()) {
    const std::string& digits = length->second;
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) {
      out.content_length = UINT64_MAX;
    } else {
      out.content_length = std::stoull(digits);
    }
    if (out.content_length > 0) out.has_body = true;
  }
  return out;
}

struct HttpFront::Impl {
  struct Connection {
    int fd = -1;
    std::string taken;
    Clock::time_point deadline;
    uint64_t order = 0;  // accept order: the oldest goes first when full
  };

  FrontLimits limits;
  Classify classify;
  Serve serve;

  std::atomic<int> listener{-1};
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  uint64_t accepted = 0;

  std::vector<Connection> waiting;  // front thread only

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Connection> calls;     // for the pool
  std::deque<Connection> returned;  // from the pool, to wait for their next head
  std::size_t busy = 0;             // connections the pool and the streams hold
  int stream_threads = 0;

  Impl(FrontLimits l, Classify c, Serve s) : limits(l), classify(std::move(c)), serve(std::move(s)) {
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

  // A connection whose head is complete leaves the wait; anything else stays.
  // Answers false when the connection was handed on or closed.
  bool dispatch_if_ready(Connection& c) {
    std::size_t end = c.taken.find("\r\n\r\n");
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
    if (lane == Lane::kCall || lane == Lane::kStream) c.taken = as_served(c.taken);
    switch (lane) {
      case Lane::kRefuse:
        answer_and_close(c.fd, "403 Forbidden");
        return false;
      case Lane::kTooLarge:
        answer_and_close(c.fd, "413 Payload Too Large");
        return false;
      case Lane::kCall: {
        std::lock_guard lock(mutex);
        ++busy;
        calls.push_back(std::move(c));
        changed.notify_one();
        return false;
      }
      case Lane::kStream:
        start_stream(std::move(c));
        return false;
    }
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
        ConnectionStream stream(c.fd, std::move(c.taken), limits);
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
      ConnectionStream stream(c.fd, std::move(c.taken), limits);
      bool keep = serve(stream) && !stopping;
      std::lock_guard lock(mutex);
      --busy;
      if (!keep) {
        close_connection(c.fd);
        continue;
      }
      c.taken = stream.leftover();
      returned.push_back(std::move(c));
      poke();
    }
  }

  // Makes room for one more connection: the oldest still waiting for its
  // head goes. False when every connection is being served.
  bool evict_oldest() {
    if (waiting.empty()) return false;
    auto oldest = std::min_element(waiting.begin(), waiting.end(),
                                   [](const Connection& a, const Connection& b) { return a.order < b.order; });
    close_connection(oldest->fd);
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
      waiting.push_back({fd, "", head_deadline(), accepted++});
    }
  }

  // Reads what arrived; false when the connection left the wait.
  bool read_some(Connection& c) {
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

      Clock::time_point now = Clock::now();
      std::erase_if(waiting, [&](const Connection& c) {
        if (c.deadline > now) return false;
        close_connection(c.fd);
        return true;
      });

      int timeout = 1000;
      for (const Connection& c : waiting) timeout = std::min(timeout, ms_until(c.deadline) + 1);
      fds.assign({{wake[0], POLLIN, 0}, {fd_listener, POLLIN, 0}});
      for (const Connection& c : waiting) fds.push_back({c.fd, POLLIN, 0});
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
