/*
 * Serves one already-read request to the HTTP library as a stream. Reads come from the held head,
 * body and after strings in order, tracked by at_part_ and at_byte_. Writes go straight to the
 * socket with non-blocking sends and a poll wait bounded by stall_ms_. take_body lets the caller
 * move the body out whole, and leftover returns the unread bytes for the next request.
 */
#include "shell/connection_stream.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace brevora::shell {

namespace {

// Retries when a signal interrupts poll; returns false on a timeout or on any other poll failure.
bool wait_to_write(int fd, int timeout_ms) {
  pollfd p{fd, POLLOUT, 0};
  while (true) {
    int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void address_of(int fd, bool local, std::string& ip, int& port) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  int rc = local ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                 : ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // On failure ip and port keep whatever the caller passed in.
  if (rc != 0) return;
  char text[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(addr.sin_port);
}

}  // namespace

ConnectionStream::ConnectionStream(int fd, std::string head, std::string body, std::string after, int stall_ms)
    : fd_(fd), head_(std::move(head)), body_(std::move(body)), after_(std::move(after)), stall_ms_(stall_ms) {}

bool ConnectionStream::is_readable() const {
  for (int i = at_part_; i < 3; ++i) {
    if (part(i).size() > (i == at_part_ ? at_byte_ : 0)) return true;
  }
  return false;
}

bool ConnectionStream::is_writable() const { return wait_to_write(fd_, stall_ms_); }

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  // Skips finished or empty parts, so a read returns 0 bytes only when asked for 0; past the last
  // part it returns -1.
  while (at_part_ < 3 && at_byte_ >= part(at_part_).size()) {
    ++at_part_;
    at_byte_ = 0;
  }
  if (at_part_ == 3) return -1;
  const std::string& from = part(at_part_);
  std::size_t n = std::min(size, from.size() - at_byte_);
  std::copy_n(from.data() + at_byte_, n, ptr);
  at_byte_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. MSG_DONTWAIT makes a full buffer
    // return EAGAIN, so the wait below can apply the stall limit.
    ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_to_write(fd_, stall_ms_)) return -1;
    } else {
      return -1;
    }
  }
  return static_cast<ssize_t>(size);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const { address_of(fd_, false, ip, port); }

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const { address_of(fd_, true, ip, port); }

socket_t ConnectionStream::socket() const { return fd_; }

std::optional<std::string> ConnectionStream::take_body() {
  // The same position has two forms. With a 120-byte head, once the head is fully read the state
  // is part 0 at byte 120, or part 1 at byte 0 after the next read() has advanced.
  bool at_body_start = (at_part_ == 0 && at_byte_ == head_.size()) || (at_part_ == 1 && at_byte_ == 0);
  if (!at_body_start || body_.empty()) return std::nullopt;
  std::string body = std::move(body_);
  body_.clear();
  at_part_ = 2;
  at_byte_ = 0;
  return body;
}

std::string ConnectionStream::leftover() const {
  std::string out;
  for (int i = at_part_; i < 3; ++i) out += std::string_view(part(i)).substr(i == at_part_ ? std::min(at_byte_, part(i).size()) : 0);
  return out;
}

}  // namespace brevora::shell
