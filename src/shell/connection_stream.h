#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include <httplib.h>

// One request on its connection, as the front hands it to the door's HTTP server. Not thread-safe.

namespace brevora::shell {

// The bytes of one request that the front has already read off a
// connection (its head, a call's whole body, and what came after them),
// read by the server as one stream; each write goes straight to the
// connection and waits at most `stall_ms` for progress. The body is kept
// apart from the head so that whoever serves the call can take it whole
// instead of copying it. Used only by the thread serving the request.
class ConnectionStream : public httplib::Stream {
 public:
  // `head` ends in its empty line; `body` is what it frames; `after` the
  // bytes that came after them (the start of the next request). A request
  // without a body may have its bytes all in `head`.
  ConnectionStream(int fd, std::string head, std::string body, std::string after, int stall_ms);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override;

  // The whole body, moved out of the stream, when the head has been read
  // and nothing of the body yet; reading then goes on after the body.
  // nullopt otherwise, and for a request without a body.
  std::optional<std::string> take_body();

  // Bytes held but not yet read: the start of the next request.
  std::string leftover() const;

 private:
  std::string& part(int i) { return i == 0 ? head_ : i == 1 ? body_ : after_; }
  const std::string& part(int i) const { return i == 0 ? head_ : i == 1 ? body_ : after_; }

  int fd_;
  std::string head_;
  std::string body_;
  std::string after_;
  int stall_ms_;
  int at_part_ = 0;          // the part being read: head, body, after, or 3 past the end
  std::size_t at_byte_ = 0;  // within that part
};

}  // namespace brevora::shell
