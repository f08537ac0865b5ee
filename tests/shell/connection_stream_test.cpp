/*
 * Tests ConnectionStream, which reads a request head, an already read body and the bytes after it
 * as one stream. take_body hands the body over whole only when the head is fully read and none of
 * the body has been. After that, reads continue with the bytes that follow the body. leftover
 * reports what is still unread.
 */
#include "shell/connection_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace brevora::shell {
namespace {

// Reads up to `n` bytes of `stream`, `step` at a time.
std::string read_some(ConnectionStream& stream, std::size_t n, std::size_t step) {
  std::string out;
  char buffer[64];
  while (out.size() < n) {
    // Each read asks for at most step bytes, the buffer size and what is still wanted, so a step
    // of 1 crosses every boundary between parts.
    ssize_t got = stream.read(buffer, std::min({step, sizeof buffer, n - out.size()}));
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

const char kHead[] = "POST /ipc/x HTTP/1.1\r\nContent-Length: 7\r\n\r\n";
const std::size_t kHeadSize = sizeof kHead - 1;

TEST(ConnectionStream, ReadsItsPartsAsOneStream) {
  for (std::size_t step : {1, 5, 64}) {
    ConnectionStream stream(-1, kHead, "{\"a\":1}", "GET / HTTP/1.1\r\n", 1000);
    EXPECT_TRUE(stream.is_readable());
    EXPECT_EQ(read_some(stream, 1000, step), std::string(kHead) + "{\"a\":1}GET / HTTP/1.1\r\n") << step;
    EXPECT_FALSE(stream.is_readable()) << step;
    // Once all parts are read, read returns -1 even for a request of zero bytes.
    EXPECT_EQ(stream.read(nullptr, 0), -1) << step;
    EXPECT_EQ(stream.leftover(), "") << step;
  }
}

// The server reads a head a byte at a time: once it has, the body may be
// taken whole, and what follows is read as before.
TEST(ConnectionStream, GivesTheBodyAwayOnlyBeforeAnyOfItIsRead) {
  {
    ConnectionStream stream(-1, kHead, "{\"a\":1}", "GET /", 1000);
    // Reading the head a byte at a time stops exactly at its end, the point where take_body may
    // hand the body over.
    EXPECT_EQ(read_some(stream, kHeadSize, 1), kHead);
    EXPECT_EQ(stream.take_body(), "{\"a\":1}");
    EXPECT_EQ(stream.take_body(), std::nullopt);
    EXPECT_EQ(stream.leftover(), "GET /");
    EXPECT_EQ(read_some(stream, 100, 64), "GET /");
  }
  {
    ConnectionStream stream(-1, kHead, "{\"a\":1}", "GET /", 1000);
    EXPECT_EQ(stream.take_body(), std::nullopt) << "the head is not read yet";
    // kHeadSize + 2 reads two body bytes, so the body is begun and can no longer be taken.
    EXPECT_EQ(read_some(stream, kHeadSize + 2, 64), std::string(kHead) + "{\"");
    EXPECT_EQ(stream.take_body(), std::nullopt) << "the body is begun";
    EXPECT_EQ(stream.leftover(), "a\":1}GET /");
  }
  {
    // With an empty body, the first part holds both the head and the next request's start, and
    // there is no body to take.
    ConnectionStream stream(-1, "GET / HTTP/1.1\r\n\r\nGET /b", "", "", 1000);
    EXPECT_EQ(read_some(stream, 18, 1), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(stream.take_body(), std::nullopt) << "no body";
    EXPECT_EQ(stream.leftover(), "GET /b");
  }
}

}  // namespace
}  // namespace brevora::shell
