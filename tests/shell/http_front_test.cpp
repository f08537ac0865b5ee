/*
 * Checks without_accept_encoding against a table of raw requests. Every Accept-Encoding head line
 * is removed, whatever its case or value. Look-alike names, bytes after the blank line and a head
 * that has not ended yet are left as they were taken.
 */
#include "shell/http_front.h"

#include <gtest/gtest.h>

namespace brevora::shell {
namespace {

TEST(WithoutAcceptEncoding, DropsOnlyThoseHeadLinesAndKeepsWhatFollows) {
  struct Case {
    const char* what;
    std::string taken;
    std::string expected;
  };
  // Only lines before the first blank line count as head. The fourth case's body repeats the
  // header line and is kept, and the fifth case has no blank line yet, so it comes back unchanged.
  const Case cases[] = {
      {"any case, any value, with the body begun",
       "POST /ipc/x HTTP/1.1\r\nHost: h\r\naccept-encoding: br\r\nContent-Length: 4\r\nACCEPT-ENCODING:gzip\r\n\r\n{\"a\"",
       "POST /ipc/x HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n{\"a\""},
      {"nothing to drop", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"a look-alike name stays", "GET / HTTP/1.1\r\nX-Accept-Encoding: br\r\nAccept-Encodings: br\r\n\r\n",
       "GET / HTTP/1.1\r\nX-Accept-Encoding: br\r\nAccept-Encodings: br\r\n\r\n"},
      {"the body may look like a head", "POST / HTTP/1.1\r\nContent-Length: 22\r\n\r\nAccept-Encoding: br\r\n\r\n",
       "POST / HTTP/1.1\r\nContent-Length: 22\r\n\r\nAccept-Encoding: br\r\n\r\n"},
      {"an incomplete head is left alone", "GET / HTTP/1.1\r\nAccept-Encoding: br\r\n",
       "GET / HTTP/1.1\r\nAccept-Encoding: br\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(without_accept_encoding(c.taken), c.expected) << c.what;
}

}  // namespace
}  // namespace brevora::shell
