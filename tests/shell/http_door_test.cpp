#include "shell/http_door.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "shell/asset_table.h"
#include "shell/command_thread.h"
#include "support/fixtures.h"
#include "support/served_binary.h"
#include "support/temp_dir.h"

namespace brevora::shell {
namespace {

using brevora::testing::ServedBinary;

httplib::Headers with_key(const std::string& key) { return {{"X-Brevora-Key", key}}; }

// A door on any free port with the test key and default limits.
HttpDoor::Options keyed_options() {
  HttpDoor::Options options;
  options.key = "k3y";
  return options;
}

// ---- The real binary ---------------------------------------------------------

class RealDoor : public ::testing::Test {
 protected:
  ServedBinary served;
  httplib::Client client() {
    httplib::Client c("127.0.0.1", served.port());
    c.set_read_timeout(20, 0);
    return c;
  }
};

TEST_F(RealDoor, PrintsItsAddressAndAnswersPing) {
  ASSERT_TRUE(served.started()) << served.address_line();
  EXPECT_EQ(served.address_line(),
            "Brevora is serving at http://127.0.0.1:" + std::to_string(served.port()) + "/#key=" + served.key());
  EXPECT_GE(served.key().size(), 32u);
  auto res = client().Post("/ipc/ping", with_key(served.key()), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "\"pong\"");
  // A body that is not JSON is a bytes payload; ping still answers.
  res = client().Post("/ipc/ping", with_key(served.key()), "\x01\x02", "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "\"pong\"");
}

TEST_F(RealDoor, RefusesWithoutKeyHostOrOrigin) {
  ASSERT_TRUE(served.started());
  std::string good_host = "127.0.0.1:" + std::to_string(served.port());
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    httplib::Headers headers;
  };
  const Case cases[] = {
      {"no key", "POST", "/ipc/ping", {}},
      {"wrong key", "POST", "/ipc/ping", with_key(std::string(served.key().size(), '0'))},
      {"short key", "POST", "/ipc/ping", with_key(served.key().substr(1))},
      {"key as query on ipc", "POST", "/ipc/ping?key=" + served.key(), {}},
      {"foreign host", "POST", "/ipc/ping", {{"X-Brevora-Key", served.key()}, {"Host", "evil.example:80"}}},
      {"foreign origin", "POST", "/ipc/ping", {{"X-Brevora-Key", served.key()}, {"Origin", "http://evil.example"}}},
      {"events without key", "GET", "/events", {}},
      {"asset with foreign host", "GET", "/", {{"Host", "attacker.test"}}},
      {"preflight", "OPTIONS", "/ipc/ping", {{"Origin", "http://" + good_host}}},
  };
  for (const Case& c : cases) {
    auto cl = client();
    httplib::Result res = c.method == "GET"       ? cl.Get(c.path.c_str(), c.headers)
                          : c.method == "OPTIONS" ? cl.Options(c.path.c_str(), c.headers)
                                                  : cl.Post(c.path.c_str(), c.headers, "{}", "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 403) << c.what;
    EXPECT_EQ(res->body, "") << c.what;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.what;
  }
  // The page's own origin and "localhost" are fine.
  auto res = client().Post("/ipc/ping", {{"X-Brevora-Key", served.key()}, {"Origin", "http://" + good_host}}, "{}",
                           "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  res = client().Post("/ipc/ping",
                      {{"X-Brevora-Key", served.key()}, {"Host", "localhost:" + std::to_string(served.port())}}, "{}",
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(RealDoor, RejectionsAreJsonStrings) {
  ASSERT_TRUE(served.started());
  auto res = client().Post("/ipc/Ping", with_key(served.key()), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, "\"Command Ping not found\"");
  res = client().Post("/ipc/plugin:app|version", with_key(served.key()), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "\"1.1.2\"");
  res = client().Post("/ipc/plugin:fs|read_file", with_key(served.key()), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, "\"plugin:fs|read_file not allowed\"");
  // An unknown address gets the start page, whose router shows "Not Found";
  // only a program without views answers 404.
  res = client().Get("/no/such/asset.js");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, kEmbeddedAssetCount == 0 ? 404 : 200);
}

// Compressing on a loopback connection costs far more than it saves, so
// answers and assets go as they are whatever the client accepts, on every
// request of a kept-alive connection.
TEST_F(RealDoor, AnswersAndAssetsGoUncompressed) {
  ASSERT_TRUE(served.started());
  brevora::testing::TempDir dir;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "The system SHALL keep every answer as it is. ";
  dir.write("spec.md", text);
  const std::string file = dir / "spec.md";
  httplib::Client c("127.0.0.1", served.port());
  c.set_read_timeout(20, 0);
  c.set_keep_alive(true);
  c.set_decompress(false);
  const std::string body = Json{{"filePath", file}}.dump();
  for (const char* header : {"Accept-Encoding", "accept-encoding"}) {
    httplib::Headers headers = with_key(served.key());
    headers.emplace(header, "gzip, deflate, br");
    auto res = c.Post("/ipc/read_file", headers, body, "application/json");
    ASSERT_TRUE(res) << header;
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->has_header("Content-Encoding")) << header;
    EXPECT_EQ(res->body, Json(text).dump()) << header;
    auto page = c.Get("/", {{header, "br, gzip"}});
    ASSERT_TRUE(page) << header;
    EXPECT_FALSE(page->has_header("Content-Encoding")) << header;
  }
}

// A raw loopback connection, for clients that misbehave.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      error_ = std::string("cannot make a socket: ") + std::strerror(errno);
      return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!connected_) error_ = std::string("cannot connect: ") + std::strerror(errno);
    timeval limit{20, 0};  // a door that never answers or reads fails the test rather than hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // Why the client is not connected.
  const std::string& error() const { return error_; }
  bool send(std::string_view bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }
  // One whole answer (its head and a body of its Content-Length), read
  // without waiting for the door to close; "closed", "timeout" or "error"
  // appended when it does not come whole.
  std::string read_answer() {
    char buffer[4096];
    while (true) {
      std::size_t end = seen_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t at = seen_.find("Content-Length: ");
        std::size_t size = end + 4 + (at < end ? std::stoul(seen_.substr(at + 16)) : 0);
        if (seen_.size() >= size) {
          std::string answer = seen_.substr(0, size);
          seen_.erase(0, size);
          return answer;
        }
      }
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::exchange(seen_, "") + (n == 0 ? "closed" : errno == EAGAIN ? "timeout" : "error");
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Everything until the door closes the connection; "timeout" appended
  // when it does not, "error" when it resets it.
  std::string read_to_end() {
    std::string out = std::exchange(seen_, "");
    char buffer[4096];
    while (true) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return out;
      if (n < 0) return out + (errno == EAGAIN ? "timeout" : "error");
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Reads until `text` arrived; false when the connection ended first.
  bool read_until(std::string_view text) {
    char buffer[4096];
    while (seen_.find(text) == std::string::npos) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string error_;
  std::string seen_;
};

std::string head(const std::string& request_line, int port, const std::string& more = "") {
  return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + more + "\r\n";
}

TEST_F(RealDoor, RefusalsComeBeforeTheBodyIsSent) {
  ASSERT_TRUE(served.started());
  int port = served.port();
  const std::string key_line = "X-Brevora-Key: " + served.key() + "\r\n";
  const std::string body_of_60MB = "Content-Type: application/json\r\nContent-Length: 62914560\r\n";
  struct Case {
    const char* what;
    std::string head;
    const char* status;
  };
  const Case cases[] = {
      {"no key", head("POST /ipc/ping HTTP/1.1", port, body_of_60MB), "HTTP/1.1 403"},
      {"wrong key", head("POST /ipc/ping HTTP/1.1", port, "X-Brevora-Key: 00\r\n" + body_of_60MB), "HTTP/1.1 403"},
      {"encoded path without key", head("POST /%69pc/ping HTTP/1.1", port, body_of_60MB), "HTTP/1.1 403"},
      {"foreign origin", head("POST /ipc/ping HTTP/1.1", port, key_line + "Origin: http://evil.example\r\n" + body_of_60MB),
       "HTTP/1.1 403"},
      {"chunked body without key", head("POST /ipc/ping HTTP/1.1", port, "Transfer-Encoding: chunked\r\n"),
       "HTTP/1.1 403"},
      {"a body on an asset", head("GET / HTTP/1.1", port, body_of_60MB), "HTTP/1.1 403"},
      {"key but above 64 MiB", head("POST /ipc/ping HTTP/1.1", port, key_line + "Content-Length: 67108865\r\n"),
       "HTTP/1.1 413"},
      // Bodies are taken as sent: a coded one would expand past what was counted.
      {"a gzip body", head("POST /ipc/ping HTTP/1.1", port, key_line + "Content-Encoding: gzip\r\n" + body_of_60MB),
       "HTTP/1.1 415"},
      {"a chunked br body", head("POST /ipc/ping HTTP/1.1", port, key_line + "Content-Encoding: br\r\nTransfer-Encoding: chunked\r\n"),
       "HTTP/1.1 415"},
      {"identity, then gzip", head("POST /ipc/ping HTTP/1.1", port, key_line + "Content-Encoding: identity, gzip\r\n" + body_of_60MB),
       "HTTP/1.1 415"},
      {"a second coding line", head("POST /ipc/ping HTTP/1.1", port, key_line + "Content-Encoding: identity\r\ncontent-encoding: deflate\r\n" + body_of_60MB),
       "HTTP/1.1 415"},
      {"a coding without key", head("POST /ipc/ping HTTP/1.1", port, "Content-Encoding: gzip\r\n" + body_of_60MB),
       "HTTP/1.1 403"},
  };
  for (const Case& c : cases) {
    RawClient raw(port);
    ASSERT_TRUE(raw.connected()) << c.what;
    ASSERT_TRUE(raw.send(c.head)) << c.what;
    std::string answer = raw.read_to_end();  // the body is never sent
    EXPECT_TRUE(answer.starts_with(c.status)) << c.what << ": " << answer;
    EXPECT_FALSE(answer.ends_with("timeout")) << c.what;
    EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << c.what;
  }
}

std::string keyed_ping(int port, const std::string& key) {
  return head("POST /ipc/ping HTTP/1.1", port, "X-Brevora-Key: " + key + "\r\nContent-Length: 0\r\n");
}

// A request with neither Content-Length nor Transfer-Encoding has no body:
// it is answered as its head says while the client keeps the connection
// open and sends nothing more, and a call leaves the connection to the next.
TEST_F(RealDoor, ARequestWithoutABodyLengthHasNone) {
  ASSERT_TRUE(served.started());
  int port = served.port();
  const std::string key_line = "X-Brevora-Key: " + served.key() + "\r\n";
  const std::string page = kEmbeddedAssetCount == 0 ? "HTTP/1.1 404" : "HTTP/1.1 200";
  struct Case {
    const char* what;
    std::string request;
    std::string status;
    bool stays_open;
  };
  const Case cases[] = {
      {"post", head("POST /x HTTP/1.1", port), "HTTP/1.1 404", false},
      {"put", head("PUT /x HTTP/1.1", port), "HTTP/1.1 404", false},
      {"delete", head("DELETE /x HTTP/1.1", port), "HTTP/1.1 404", false},
      {"a call without key", head("POST /ipc/ping HTTP/1.1", port), "HTTP/1.1 403", false},
      {"a put call with key", head("PUT /ipc/ping HTTP/1.1", port, key_line), "HTTP/1.1 403", false},
      {"a call with key", head("POST /ipc/ping HTTP/1.1", port, key_line), "HTTP/1.1 200", true},
      {"a page", head("GET / HTTP/1.1", port), page, true},
  };
  for (const Case& c : cases) {
    RawClient raw(port);
    ASSERT_TRUE(raw.connected()) << c.what << ": " << raw.error();
    ASSERT_TRUE(raw.send(c.request)) << c.what;
    std::string answer = raw.read_answer();
    EXPECT_TRUE(answer.starts_with(c.status)) << c.what << ": " << answer;
    if (c.stays_open) {
      ASSERT_TRUE(raw.send(keyed_ping(port, served.key()))) << c.what;
      answer = raw.read_answer();
      EXPECT_TRUE(answer.ends_with("\r\n\r\n\"pong\"")) << c.what << ": " << answer;
    } else {
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.what << ": " << answer;
      EXPECT_EQ(raw.read_to_end(), "") << c.what;
    }
  }
}

// A connection that the door's handlers answered stays open for the next
// request: requests sent together, before any answer, are each answered in
// turn, and a body declared "identity" is taken as it is.
TEST_F(RealDoor, PipelinedRequestsAreAnsweredInTurn) {
  ASSERT_TRUE(served.started());
  int port = served.port();
  const std::string key_line = "X-Brevora-Key: " + served.key() + "\r\n";
  const std::string page = kEmbeddedAssetCount == 0 ? "HTTP/1.1 404" : "HTTP/1.1 200";
  RawClient raw(port);
  ASSERT_TRUE(raw.connected()) << raw.error();
  ASSERT_TRUE(raw.send(head("POST /ipc/ping HTTP/1.1", port,
                            key_line + "Content-Type: application/json\r\nContent-Encoding: identity\r\n"
                                       "Content-Length: 2\r\n") +
                       "{}" + keyed_ping(port, served.key()) + head("GET / HTTP/1.1", port) +
                       head("POST /ipc/Ping HTTP/1.1", port, key_line + "Content-Length: 2\r\n") + "{}"));
  for (int i = 0; i < 2; ++i) {
    std::string answer = raw.read_answer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200") && answer.ends_with("\r\n\r\n\"pong\"")) << i << ": " << answer;
  }
  EXPECT_TRUE(raw.read_answer().starts_with(page));
  std::string answer = raw.read_answer();
  EXPECT_TRUE(answer.ends_with("\r\n\r\n\"Command Ping not found\"")) << answer;
  // Still open: one more call on it is answered.
  ASSERT_TRUE(raw.send(keyed_ping(port, served.key())));
  answer = raw.read_answer();
  EXPECT_TRUE(answer.ends_with("\r\n\r\n\"pong\"")) << answer;
}

// A body whose length is not declared, chunked, is held to 64 MiB as it
// comes: then the door answers 413, closes the connection and reads nothing
// more.
TEST_F(RealDoor, AChunkedBodyIsHeldTo64MiB) {
  ASSERT_TRUE(served.started());
  int port = served.port();
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string call = "POST /ipc/ping HTTP/1.1";
  const std::string key_line = "X-Brevora-Key: " + served.key() + "\r\nContent-Type: application/octet-stream\r\n";
  struct Case {
    const char* what;
    std::string start;  // the head and the body's start
    std::string piece;  // then sent `pieces` times
    int pieces;
    std::string end;
  };
  const Case cases[] = {
      {"200 MiB in chunks", head(call, port, key_line + "Transfer-Encoding: chunked\r\n"),
       "100000\r\n" + std::string(kMiB, 'a') + "\r\n", 200, "0\r\n\r\n"},
      {"one chunk of 200 MiB", head(call, port, key_line + "Transfer-Encoding: chunked\r\n") + "c800000\r\n",
       std::string(kMiB, 'a'), 200, "\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    RawClient raw(port);
    ASSERT_TRUE(raw.connected()) << c.what << ": " << raw.error();
    std::size_t sent = 0;
    std::thread sender([&] {
      bool ok = raw.send(c.start);
      for (int i = 0; ok && i < c.pieces; ++i) {
        ok = raw.send(c.piece);
        if (ok) sent += c.piece.size();
      }
      if (ok) raw.send(c.end);
    });
    std::string answer = raw.read_to_end();
    sender.join();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << c.what << ": " << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.what << ": " << answer;
    EXPECT_FALSE(answer.ends_with("timeout")) << c.what;
    // Closed, so the sender stopped well short of its 200 MiB.
    EXPECT_LT(sent, 100 * kMiB) << c.what;
  }
}

// After a refusal, or a request that it could not read, the door closes the
// connection: nothing sent behind that request is read, let alone served.
TEST_F(RealDoor, NothingBehindARefusedRequestIsServed) {
  ASSERT_TRUE(served.started());
  int port = served.port();
  const std::string call = "POST /ipc/ping HTTP/1.1";
  const std::string key_line = "X-Brevora-Key: " + served.key() + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"a chunk size that is no number", head(call, port, key_line + "Transfer-Encoding: chunked\r\n") + "zz\r\n",
       "HTTP/1.1 400"},
      {"a transfer coding other than chunked", head(call, port, key_line + "Transfer-Encoding: identity\r\n"),
       "HTTP/1.1 400"},
      {"a gzip body", head(call, port, key_line + "Content-Encoding: gzip\r\nContent-Length: 2\r\n") + "{}",
       "HTTP/1.1 415"},
      {"a coding in capitals", head(call, port, key_line + "Content-Encoding: GZIP\r\nContent-Length: 2\r\n") + "{}",
       "HTTP/1.1 415"},
      {"an unknown method", head("BREW /x HTTP/1.1", port), "HTTP/1.1 400"},
      {"no key", head(call, port), "HTTP/1.1 403"},
      // Framing that two readers could take apart (RFC 9112).
      {"Content-Length and Transfer-Encoding",
       head(call, port, key_line + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n", "HTTP/1.1 400"},
      {"two different Content-Length values", head(call, port, key_line + "Content-Length: 0\r\nContent-Length: 2\r\n") + "{}",
       "HTTP/1.1 400"},
      {"a list of different Content-Length values", head(call, port, key_line + "Content-Length: 0, 2\r\n") + "{}",
       "HTTP/1.1 400"},
      {"white space before a colon", head(call, port, key_line + "Transfer-Encoding : chunked\r\nContent-Length: 0\r\n") + "0\r\n\r\n",
       "HTTP/1.1 400"},
      {"a bare LF in the head", head(call, port, key_line + "X-A: 1\nContent-Length: 0\r\n"), "HTTP/1.1 400"},
      {"a bare CR in the head", head(call, port, key_line + "X-A: 1\rContent-Length: 0\r\n"), "HTTP/1.1 400"},
      {"a head of bare LFs", "POST /ipc/ping HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(port) + "\n" + key_line + "\n",
       "HTTP/1.1 400"},
      {"a bare LF ending a chunk size", head(call, port, key_line + "Transfer-Encoding: chunked\r\n") + "2\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      // What a head names once, named twice: two readers could take either.
      {"a second Host", head(call, port, key_line + "Host: evil.com\r\nContent-Length: 0\r\n"), "HTTP/1.1 400"},
      {"a second key of another value", head(call, port, key_line + "X-Brevora-Key: other\r\nContent-Length: 0\r\n"),
       "HTTP/1.1 400"},
      {"a wrong key, then the right one",
       head(call, port, "X-Brevora-Key: other\r\n" + key_line + "Content-Length: 0\r\n"), "HTTP/1.1 400"},
      {"the same key twice", head(call, port, key_line + key_line + "Content-Length: 0\r\n"), "HTTP/1.1 400"},
      {"a length with a sign", head(call, port, key_line + "Content-Length: +2\r\n") + "{}", "HTTP/1.1 400"},
      {"an empty length", head(call, port, key_line + "Content-Length: \r\n"), "HTTP/1.1 400"},
      {"a length in hex", head(call, port, key_line + "Content-Length: 0x2\r\n") + "{}", "HTTP/1.1 400"},
      {"two numbers in one length", head(call, port, key_line + "Content-Length: 2 2\r\n") + "{}", "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    RawClient raw(port);
    ASSERT_TRUE(raw.connected()) << c.what << ": " << raw.error();
    ASSERT_TRUE(raw.send(c.request + keyed_ping(port, served.key()))) << c.what;
    std::string answer = raw.read_to_end();
    EXPECT_TRUE(answer.starts_with(c.status)) << c.what << ": " << answer;
    EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << c.what << ": " << answer;
    EXPECT_FALSE(answer.ends_with("timeout")) << c.what;
  }
}

// Keyed uploads that declare a large body and stall after one byte hold no
// thread that answers calls: a keyed ping is answered while every one of them
// is still waiting for its body, before any of their time limits ran out.
TEST_F(RealDoor, CallsAreAnsweredWhileKeyedUploadsStall) {
  ASSERT_TRUE(served.started());
  int port = served.port();
  const std::string upload = head("POST /ipc/ping HTTP/1.1", port,
                                  "X-Brevora-Key: " + served.key() +
                                      "\r\nContent-Type: application/json\r\nContent-Length: 60000000\r\n") + "{";
  constexpr int kUploads = 64;
  std::vector<std::unique_ptr<RawClient>> uploads;
  for (int i = 0; i < kUploads; ++i) {
    uploads.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(uploads.back()->connected()) << uploads.back()->error();
    ASSERT_TRUE(uploads.back()->send(upload));
  }
  // The uploads came first; the ping is answered all the same.
  RawClient ping(port);
  ASSERT_TRUE(ping.send(keyed_ping(port, served.key())));
  std::string answer = ping.read_answer();
  EXPECT_TRUE(answer.ends_with("\r\n\r\n\"pong\"")) << answer;
  // No upload has been answered or closed yet: their limits still run.
  for (int i = 0; i < kUploads; ++i) {
    char byte;
    ssize_t n = ::recv(uploads[i]->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    EXPECT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "upload " << i << " ended before the ping";
  }
  // A body that arrives whole is still served, the stalled ones beside it.
  RawClient whole(port);
  ASSERT_TRUE(whole.send(head("POST /ipc/ping HTTP/1.1", port,
                              "X-Brevora-Key: " + served.key() + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n") +
                         "{}"));
  answer = whole.read_answer();
  EXPECT_TRUE(answer.ends_with("\r\n\r\n\"pong\"")) << answer;
}

// Raises this process's soft limit on open files towards its hard limit, up
// to `wanted`, for as long as it lives.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t wanted) {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    rlimit raised = before_;
    raised.rlim_cur = std::max(before_.rlim_cur, std::min(wanted, before_.rlim_max));
    if (raised.rlim_cur != before_.rlim_cur) ::setrlimit(RLIMIT_NOFILE, &raised);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

  rlim_t soft() const {
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    return now.rlim_cur;
  }
  rlim_t hard() const { return before_.rlim_max; }

 private:
  rlimit before_{};
};

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Opens `count` connections that each hold their head back.
std::vector<std::unique_ptr<RawClient>> open_connections(int port, std::size_t count, const std::string& first_bytes) {
  std::vector<std::unique_ptr<RawClient>> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(std::make_unique<RawClient>(port));
    if (!first_bytes.empty()) out.back()->send(first_bytes);
  }
  return out;
}

TEST_F(RealDoor, CallsAreAnsweredWhileSlowAndIdleClientsHoldConnections) {
  ASSERT_TRUE(served.started());
  int port = served.port();
  auto ping_answered = [&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    auto res = c.Post("/ipc/ping", with_key(served.key()), "{}", "application/json");
    return res && res->body == "\"pong\"";
  };
  {
    // Seventy clients send their heads a byte at a time, faster than any
    // read time limit, and never finish.
    auto slow = open_connections(port, 70, "G");
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      while (!done) {
        for (auto& c : slow) c->send("E");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    EXPECT_TRUE(ping_answered());
    done = true;
    trickle.join();
  }
  {
    // More idle clients than the door keeps connections, as many as this
    // process may open up to 2,000 (the door runs in a process of its own).
    constexpr std::size_t kWanted = 2000;
    constexpr std::size_t kDoorConnections = 512;
    OpenFileLimit limit(kWanted + 64);
    std::size_t in_use = open_descriptors() + 16;  // and a few for the ping
    std::size_t crowd = std::min<std::size_t>(kWanted, limit.soft() > in_use ? limit.soft() - in_use : 0);
    ASSERT_GT(crowd, kDoorConnections + 64)
        << "this process may open " << limit.soft() << " files (hard limit " << limit.hard()
        << "): too few for an idle crowd above the door's " << kDoorConnections << " connections";
    auto idle = open_connections(port, crowd, "");
    for (const auto& c : idle) ASSERT_TRUE(c->connected()) << c->error();
    EXPECT_TRUE(ping_answered());
  }
  {
    // Seventy event streams with the key: the oldest give way, calls go on.
    std::vector<std::unique_ptr<RawClient>> streams;
    for (int i = 0; i < 70; ++i) {
      streams.push_back(std::make_unique<RawClient>(port));
      streams.back()->send(head("GET /events HTTP/1.1", port, "X-Brevora-Key: " + served.key() + "\r\n"));
    }
    EXPECT_TRUE(streams.back()->read_until(": connected"));
    EXPECT_TRUE(ping_answered());
    std::string oldest = streams.front()->read_to_end();
    EXPECT_FALSE(oldest.ends_with("timeout")) << "the oldest stream stays open";
  }
}

TEST_F(RealDoor, OnlyEventsItselfIsTheStream) {
  ASSERT_TRUE(served.started());
  const std::pair<std::string, int> cases[] = {
      {"/events/", 404}, {"/events/x", 404}, {"/events/?key=" + served.key(), 404}, {"/events", 403}};
  for (const auto& [path, status] : cases) {
    auto res = client().Get(path.c_str());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, status) << path;
  }
}

TEST_F(RealDoor, SigtermEndsTheProcessCleanly) {
  ASSERT_TRUE(served.started());
  int status = served.stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs the program with `args` beside the instance at `socket`; answers its
// standard error followed by "status=<exit status>".
std::string launch(const std::string& socket, const std::string& args) {
  return testing::sh("cd / && BREVORA_IPC_SOCKET='" + socket + "' '" + testing::built_program("src/brevora") +
                     "' " + args + " 2>&1 >/dev/null; echo status=$?");
}

TEST(SecondLaunch, HandsOverToTheRunningInstanceAndSaysSo) {
  testing::TempDir dir;
  dir.mkdir("proj");
  std::string socket = dir / "ipc.sock";
  ServedBinary served({}, {{"BREVORA_IPC_SOCKET", socket}});
  ASSERT_TRUE(served.started());
  std::string folder = testing::sh("realpath '" + dir / "proj" + "'");
  folder.pop_back();
  EXPECT_EQ(launch(socket, "--serve --port 1 '" + folder + "'"),
            "Brevora is already running: handed " + folder + " to it\nstatus=0\n");
  EXPECT_EQ(launch(socket, "--serve"), "Brevora is already running: showed its window\nstatus=0\n");
}

TEST(StartFailure, APortThatCannotBeBoundEndsWith101) {
  testing::TempDir dir;
  ServedBinary served({}, {{"BREVORA_IPC_SOCKET", dir / "first.sock"}});
  ASSERT_TRUE(served.started());
  std::string out = launch(dir / "second.sock", "--serve --port " + std::to_string(served.port()));
  EXPECT_TRUE(out.starts_with("brevora: Failed to bind 127.0.0.1:" + std::to_string(served.port()) + ": ")) << out;
  EXPECT_TRUE(out.ends_with("status=101\n")) << out;
}

// ---- In process, with a table of our own -------------------------------------

TEST(HttpDoorStop, AStopBeforeOrDuringTheStartEndsRun) {
  CommandTable table;
  EventBus events;
  ShellServices services;
  CommandThread commands(table, events);
  for (int delay_us : {0, 50, 500}) {
    HttpDoor door(commands, events, services, keyed_options());
    ASSERT_TRUE(door.bind());
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      door.stop();
    });
    if (delay_us == 0) stopper.join();
    door.run();  // returns: the stop is not lost
    if (stopper.joinable()) stopper.join();
  }
}

class InProcessDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.add({"seq", {text("client"), text("n")}, [this](const CallArgs& a) -> Result<Json> {
                  // Fails loudly if two commands ever overlap.
                  int before = running_.fetch_add(1);
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
                  running_.fetch_sub(1);
                  if (before != 0) return Err("overlap");
                  return Json(a.text(0) + ":" + a.text(1));
                }});
    table_.add({"emit", {text("n")}, [this](const CallArgs& a) -> Result<Json> {
                  events_.emit("tick", Json(a.text(0)));
                  return Json(nullptr);
                }});
    commands_ = std::make_unique<CommandThread>(table_, events_);
    add_common_services(services_);
    door_ = std::make_unique<HttpDoor>(*commands_, events_, services_, keyed_options());
    auto port = door_->bind();
    ASSERT_TRUE(port.has_value());
    port_ = *port;
    server_ = std::thread([this] { door_->run(); });
    httplib::Client probe("127.0.0.1", port_);
    for (int i = 0; i < 100 && !probe.Get("/"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  void TearDown() override {
    door_->stop();
    server_.join();
    door_.reset();
    commands_.reset();
  }

  CommandTable table_;
  EventBus events_;
  ShellServices services_;
  std::unique_ptr<CommandThread> commands_;
  std::unique_ptr<HttpDoor> door_;
  std::thread server_;
  int port_ = 0;
  std::atomic<int> running_{0};
};

// A door in this process with an empty command table and `limits`, serving
// on a thread of its own until it goes.
class LimitedDoor {
 public:
  explicit LimitedDoor(FrontLimits limits)
      : commands_(table_, events_), door_(commands_, events_, services_, options(limits)) {
    Result<int> bound = door_.bind();
    port_ = bound ? *bound : 0;
    if (bound) server_ = std::thread([this] { door_.run(); });
  }
  ~LimitedDoor() {
    door_.stop();
    if (server_.joinable()) server_.join();
  }

  // 0 when the door could not bind.
  int port() const { return port_; }

 private:
  static HttpDoor::Options options(FrontLimits limits) {
    HttpDoor::Options out = keyed_options();
    out.limits = limits;
    return out;
  }

  CommandTable table_;
  EventBus events_;
  ShellServices services_;
  CommandThread commands_;
  HttpDoor door_;
  int port_ = 0;
  std::thread server_;
};

TEST(HttpDoorLimits, ConnectionsThatDoNotProgressInTimeAreClosed) {
  LimitedDoor door({.head_ms = 300, .stall_ms = 300});
  int port = door.port();
  ASSERT_GT(port, 0);

  RawClient idle(port), partial(port), answered(port), stalled_body(port);
  ASSERT_TRUE(partial.send("GET / HTTP/1.1\r\nHost: 127.0.0.1"));
  ASSERT_TRUE(stalled_body.send(head("POST /ipc/ping HTTP/1.1", port, "X-Brevora-Key: k3y\r\nContent-Length: 100\r\n") + "{"));
  ASSERT_TRUE(answered.send(head("POST /ipc/ping HTTP/1.1", port, "X-Brevora-Key: k3y\r\nContent-Length: 0\r\n")));
  EXPECT_EQ(idle.read_to_end(), "");
  EXPECT_EQ(partial.read_to_end(), "");
  std::string stalled = stalled_body.read_to_end();
  EXPECT_FALSE(stalled.ends_with("timeout")) << stalled;
  // Kept alive after its answer, then closed once idle for as long.
  std::string answer = answered.read_to_end();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
  EXPECT_TRUE(answer.ends_with("\"Command ping not found\"")) << answer;
}

// A body trickled faster than any stall, chunked or declared, gets 400 once
// its time is up, and the connection closes: the head limit, long here, is
// not what ends it.
TEST(HttpDoorLimits, ABodyTrickledPastItsTimeLimitClosesTheConnection) {
  LimitedDoor door({.head_ms = 60000, .stall_ms = 1000, .body_ms = 1500});
  int port = door.port();
  ASSERT_GT(port, 0);

  const std::pair<const char*, std::string> cases[] = {
      {"chunked", "Transfer-Encoding: chunked\r\n\r\n100000\r\n"},
      {"declared", "Content-Length: 1000000\r\n\r\n"},
  };
  for (const auto& [what, framing] : cases) {
    RawClient raw(port);
    ASSERT_TRUE(raw.connected()) << what << ": " << raw.error();
    ASSERT_TRUE(raw.send("POST /ipc/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nX-Brevora-Key: k3y\r\n" + framing));
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      while (!done && raw.send("a")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    std::string answer = raw.read_to_end();
    done = true;
    trickle.join();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << what << ": " << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << what << ": " << answer;
    EXPECT_FALSE(answer.ends_with("timeout")) << what;
  }
}

// Bodies wait for room under the cap on what the door holds for all
// connections together: a body that does not fit beside a stalled one is
// read only once the stalled one has been given up, while a small call is
// answered at once.
TEST(HttpDoorLimits, BodiesWaitForRoomUnderTheCapOnBufferedBytes) {
  LimitedDoor door({.head_ms = 60000, .stall_ms = 1000, .body_ms = 60000, .max_buffered = 1u << 20});
  int port = door.port();
  ASSERT_GT(port, 0);
  auto call = [&](std::size_t size) {
    return head("POST /ipc/ping HTTP/1.1", port, "X-Brevora-Key: k3y\r\nContent-Length: " + std::to_string(size) + "\r\n");
  };
  const std::string body(800 * 1024, 'x');
  RawClient stalled(port), waiting(port), small(port);
  ASSERT_TRUE(stalled.send(call(body.size()) + "x"));
  auto still_open = [](RawClient& c) {
    char byte;
    ssize_t n = ::recv(c.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  };
  // The small call is answered while the stalled body holds its room.
  ASSERT_TRUE(small.send(call(2) + "{}"));
  std::string answer = small.read_answer();
  EXPECT_TRUE(answer.ends_with("\"Command ping not found\"")) << answer;
  EXPECT_TRUE(still_open(stalled));
  // The second large body is answered only after the stalled one was closed.
  std::thread sender([&] { waiting.send(call(body.size()) + body); });
  answer = waiting.read_answer();
  sender.join();
  EXPECT_TRUE(answer.ends_with("\"Command ping not found\"")) << answer;
  EXPECT_FALSE(still_open(stalled));
  EXPECT_TRUE(stalled.read_to_end().starts_with("HTTP/1.1 400"));
}

TEST_F(InProcessDoor, ConcurrentClientsAreAnsweredInOrderOneAtATime) {
  constexpr int kClients = 8;
  constexpr int kCalls = 25;  // 200 calls in all
  std::vector<std::vector<std::string>> answers(kClients);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client cl("127.0.0.1", port_);
      for (int i = 0; i < kCalls; ++i) {
        Json body = {{"client", std::to_string(c)}, {"n", std::to_string(i)}};
        auto res = cl.Post("/ipc/seq", with_key("k3y"), body.dump(), "application/json");
        answers[c].push_back(res ? res->body : "no answer");
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int c = 0; c < kClients; ++c) {
    ASSERT_EQ(answers[c].size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) {
      EXPECT_EQ(answers[c][i], "\"" + std::to_string(c) + ":" + std::to_string(i) + "\"");
    }
  }
}

TEST_F(InProcessDoor, EventsReachEveryListenerInOrder) {
  constexpr int kEvents = 20;
  std::vector<std::string> streams[2];
  std::vector<std::thread> listeners;
  std::atomic<int> connected{0};
  for (int l = 0; l < 2; ++l) {
    listeners.emplace_back([&, l] {
      httplib::Client cl("127.0.0.1", port_);
      cl.set_read_timeout(10, 0);
      std::string buffer;
      bool seen_hello = false;
      std::string path = l == 0 ? "/events" : "/events?key=k3y";
      httplib::Headers headers = l == 0 ? with_key("k3y") : httplib::Headers{};
      cl.Get(path.c_str(), headers, [&](const char* data, std::size_t len) {
        buffer.append(data, len);
        if (!seen_hello && buffer.find(": connected") != std::string::npos) {
          seen_hello = true;
          connected++;
        }
        std::size_t at;
        while ((at = buffer.find("\n\n")) != std::string::npos) {
          std::string frame = buffer.substr(0, at);
          buffer.erase(0, at + 2);
          if (frame.rfind("event: ", 0) == 0) streams[l].push_back(frame);
        }
        return streams[l].size() < static_cast<std::size_t>(kEvents);
      });
    });
  }
  for (int i = 0; i < 200 && connected < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  httplib::Client cl("127.0.0.1", port_);
  for (int i = 0; i < kEvents; ++i) {
    Json body = {{"n", std::to_string(i)}};
    cl.Post("/ipc/emit", with_key("k3y"), body.dump(), "application/json");
  }
  for (auto& t : listeners) t.join();
  for (auto& stream : streams) {
    ASSERT_EQ(stream.size(), static_cast<std::size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) EXPECT_EQ(stream[i], "event: tick\ndata: \"" + std::to_string(i) + "\"");
  }
}

}  // namespace
}  // namespace brevora::shell
