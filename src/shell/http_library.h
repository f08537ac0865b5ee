#pragma once

#include <string>
#include <string_view>

#include <httplib.h>

// The door's only uses of cpp-httplib beyond its public interface. Safe for concurrent access once the server's handlers are set.

// The door hands the server one request at a time through its protected
// request step, ends event streams through its listening socket member and
// decodes paths with the library's decoder, so that the front reads a
// path exactly as the server does. None of these is the library's public
// interface: they are checked against this version only.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "The HTTP door uses cpp-httplib 0.11.4's Server::process_request, Server::svr_sock_ and "
              "detail::decode_url, and relies on 0.11.4's reading of request bodies: check them against "
              "this version of the library, then change the version here.");

namespace brevora::shell {

class LibraryServer : public httplib::Server {
 public:
  // Serves one request read from `stream`; false when the connection must close.
  bool serve_one(httplib::Stream& stream) {
    bool closed = false;
    return process_request(stream, false, closed, nullptr) && !closed;
  }
  // Chunked answers (the event streams) go on while this holds a socket; -1 ends them.
  void set_listening(int fd) { svr_sock_ = fd; }
};

// A part of a request target percent-decoded as the server decodes it.
inline std::string decode_url(const std::string& text, bool plus_as_space) {
  return httplib::detail::decode_url(text, plus_as_space);
}

}  // namespace brevora::shell
