/*
 * Checks the HTTP request-head helpers against fixed byte strings. as_served rewrites a head
 * before it is passed on, and parse_request_head decides whether a head is taken and what body
 * length it declares. bare_line_break scans arriving bytes for stray line breaks, and served_head
 * rebuilds a head around a known body length. Each test runs a table of cases in a loop and
 * streams the case's label into the failure message, so a failing row names itself.
 */
#include "shell/request_head.h"

#include <gtest/gtest.h>

namespace brevora::shell {
namespace {

using namespace std::string_literals;

// Only the head, up to the first empty line, is rewritten. Every Accept-Encoding line goes,
// whatever its case or spacing. When the head names neither Content-Length nor Transfer-Encoding,
// a Content-Length: 0 line is put just before the empty line. Bytes after the head stay as they
// are, even ones shaped like header lines, and a head with no empty line yet comes back unchanged.
TEST(AsServed, DropsAcceptEncodingAndDeclaresAnAbsentBodyEmpty) {
  struct Case {
    const char* what;
    std::string taken;
    std::string expected;
  };
  const Case cases[] = {
      {"any case, any value, with the body begun",
       "POST /ipc/x HTTP/1.1\r\nHost: h\r\naccept-encoding: br\r\nContent-Length: 4\r\nACCEPT-ENCODING:gzip\r\n\r\n{\"a\"",
       "POST /ipc/x HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n{\"a\""},
      {"nothing to drop, no body length", "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
      {"no body length, then the next request", "POST /x HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\n",
       "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\nGET / HTTP/1.1\r\n"},
      {"a chunked body keeps its framing", "POST /x HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n",
       "POST /x HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"a look-alike name stays", "GET / HTTP/1.1\r\nX-Accept-Encoding: br\r\nAccept-Encodings: br\r\nContent-Lengths: 3\r\n\r\n",
       "GET / HTTP/1.1\r\nX-Accept-Encoding: br\r\nAccept-Encodings: br\r\nContent-Lengths: 3\r\nContent-Length: 0\r\n\r\n"},
      {"the body may look like a head", "POST / HTTP/1.1\r\nContent-Length: 22\r\n\r\nAccept-Encoding: br\r\n\r\n",
       "POST / HTTP/1.1\r\nContent-Length: 22\r\n\r\nAccept-Encoding: br\r\n\r\n"},
      {"an incomplete head is left alone", "GET / HTTP/1.1\r\nAccept-Encoding: br\r\n",
       "GET / HTTP/1.1\r\nAccept-Encoding: br\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(as_served(c.taken), c.expected) << c.what;
}

// The server reads a chunked body and no other coding: any other would have
// it read until the connection ends.
TEST(ParseRequestHead, TakesOnlyAChunkedTransferCoding) {
  // Each head is the request line and one Host line plus the case's lines, with no closing empty
  // line. The coding is matched without regard to case and with surrounding blanks trimmed. A list
  // of codings, identity, or a second Transfer-Encoding line is refused.
  const std::pair<std::string, bool> cases[] = {
      {"Transfer-Encoding: chunked\r\n", true},
      {"transfer-encoding:  Chunked \r\n", true},
      {"Transfer-Encoding: identity\r\n", false},
      {"Transfer-Encoding: gzip, chunked\r\n", false},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", false},
  };
  for (const auto& [lines, taken] : cases) {
    std::optional<RequestHead> head = parse_request_head("POST /ipc/x HTTP/1.1\r\nHost: h\r\n" + lines);
    ASSERT_EQ(head.has_value(), taken) << lines;
    if (taken) {
      EXPECT_TRUE(head->has_body) << lines;
    }
  }
}

// Whatever two readers could frame apart is refused (RFC 9112): such a
// request would let the bytes behind it pass as a request of their own.
TEST(ParseRequestHead, RefusesHeadsThatFrameTheirBodyAmbiguously) {
  struct Case {
    const char* what;
    std::string lines;
    bool taken;
    uint64_t length;
    // A default member initializer: rows with four values get this request line, and the
    // request-line rows give a fifth value that replaces it.
    std::string request_line = "POST /ipc/x HTTP/1.1";
  };
  // Equal lengths, whether repeated or listed, count once, and leading zeros are ignored, so "7,
  // 07" gives 7. A single 19-digit length is taken and reported as UINT64_MAX, yet two such
  // lengths that differ are still refused. The head already has Host: h, so any further Host line
  // is refused, even an identical one.
  const Case cases[] = {
      {"Content-Length and Transfer-Encoding", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", false, 0},
      {"Transfer-Encoding, then Content-Length", "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n", false, 0},
      {"two different lengths", "Content-Length: 0\r\nContent-Length: 5\r\n", false, 0},
      {"a list of different lengths", "Content-Length: 5, 6\r\n", false, 0},
      {"a blank before the colon", "Transfer-Encoding : chunked\r\n", false, 0},
      {"a tab before the colon", "Content-Length\t: 5\r\n", false, 0},
      {"a folded line", "X-A: 1\r\n b\r\nContent-Length: 5\r\n", false, 0},
      {"a bare LF", "X-A: 1\nX-B: 2\r\nContent-Length: 5\r\n", false, 0},
      {"a bare CR", "X-A: 1\rX-B: 2\r\nContent-Length: 5\r\n", false, 0},
      {"the same length twice", "Content-Length: 5\r\nContent-Length: 5\r\n", true, 5},
      {"a list of the same length", "Content-Length: 5, 5\r\n", true, 5},
      {"one length", "content-length: 7\r\n", true, 7},
      {"a length with leading zeros", "Content-Length: 007\r\n", true, 7},
      {"a list of the same length written apart", "Content-Length: 7, 07\r\n", true, 7},
      {"a length too long to count", "Content-Length: 1234567890123456789\r\n", true, UINT64_MAX},
      {"two lengths too long to count", "Content-Length: 1234567890123456789, 1234567890123456788\r\n", false, 0},
      // A length that is not one or more digits, which readers take apart.
      {"a length with a sign", "Content-Length: +2\r\n", false, 0},
      {"an empty length", "Content-Length:\r\n", false, 0},
      {"a length in hex", "Content-Length: 0x2\r\n", false, 0},
      {"two numbers in one length", "Content-Length: 2 2\r\n", false, 0},
      {"an empty list element", "Content-Length: 2,\r\n", false, 0},
      {"a negative length", "Content-Length: -1\r\n", false, 0},
      // RFC 9112 section 3.2: one Host only.
      {"a second Host", "Host: evil.com\r\nContent-Length: 5\r\n", false, 0},
      {"the same Host twice", "Host: h\r\nContent-Length: 5\r\n", false, 0},
      {"a second Host in another case", "host: h\r\nContent-Length: 5\r\n", false, 0},
      // Control bytes, which readers strip or stop at apart (RFC 9110 section 5.5).
      {"a NUL in a value", "X-A: a\0b\r\nContent-Length: 5\r\n"s, false, 0},
      {"a NUL ending a value", "Content-Length: 5\0\r\n"s, false, 0},
      {"a control byte in a value", "X-A: a\x01z\r\nContent-Length: 5\r\n", false, 0},
      {"an escape in a value", "X-A: a\x1bz\r\nContent-Length: 5\r\n", false, 0},
      {"a DEL in a value", "X-A: a\x7fz\r\nContent-Length: 5\r\n", false, 0},
      {"a tab in a value", "X-A: a\tz\r\nContent-Length: 5\r\n", true, 5},
      {"bytes from 0x80 in a value", "X-A: caf\xc3\xa9 \x80\xff\r\nContent-Length: 5\r\n", true, 5},
      {"a NUL in the request line", "Content-Length: 5\r\n", false, 0, "POST /ipc/x\0 HTTP/1.1"s},
      {"a control byte in the request line", "Content-Length: 5\r\n", false, 0, "POST /ipc/\x01x HTTP/1.1"},
      {"a DEL in the request line", "Content-Length: 5\r\n", false, 0, "POST /ipc/x\x7f HTTP/1.1"},
      {"a tab in the request line", "Content-Length: 5\r\n", true, 5, "POST /ipc/\tx HTTP/1.1"},
      {"bytes from 0x80 in the request line", "Content-Length: 5\r\n", true, 5, "POST /ipc/caf\xc3\xa9\xff HTTP/1.1"},
  };
  for (const Case& c : cases) {
    // Rows whose text holds a NUL are built with the s suffix, which keeps every byte; a plain
    // literal turned into std::string would stop at the NUL and test a shorter line. Tab and bytes
    // from 0x80 pass, while other control bytes and DEL are refused.
    std::optional<RequestHead> head = parse_request_head(c.request_line + "\r\nHost: h\r\n" + c.lines);
    ASSERT_EQ(head.has_value(), c.taken) << c.what;
    if (c.taken) {
      EXPECT_EQ(head->content_length, c.length) << c.what;
    }
  }
}

// The front looks at a head as its bytes arrive, going on from where it
// stopped: a CR at the end of what came so far may still get its LF.
TEST(BareLineBreak, FindsTheFirstCrOrLfOutsideACrlf) {
  struct Case {
    const char* what;
    std::string_view bytes;
    std::size_t from;
    std::size_t expected;
  };
  constexpr std::size_t kNone = std::string_view::npos;
  // The result is the index of the first CR or LF at or after `from` that is not part of a CRLF,
  // or npos. A CR as the last byte is not reported, since its LF may come with the next read.
  // Starting at the LF of a CRLF looks back at the CR before it, so "a", CR, LF from index 2 gives
  // npos. A bare LF before `from` is not looked at again.
  const Case cases[] = {
      {"CRLFs only", "a\r\nb\r\n\r\n", 0, kNone},
      {"a bare LF", "a\r\nb\nc", 0, 4},
      {"an LF first", "\nb", 0, 0},
      {"a bare CR", "a\rb\r\n", 0, 1},
      {"a CR at the end", "a\r\nb\r", 0, kNone},
      {"going on at the LF of a CRLF", "a\r\n", 2, kNone},
      {"going on past a bare LF", "a\nb\r\n", 2, kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(bare_line_break(c.bytes, c.from), c.expected) << c.what;
}

// Every Transfer-Encoding, Accept-Encoding, Expect and Content-Length line is dropped, whatever
// its case. One Content-Length with the given length is written before the empty line, so in the
// second call two equal lengths become a single line.
TEST(ServedHead, FramesTheWholeBodyByItsLength) {
  EXPECT_EQ(served_head("POST /ipc/x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nAccept-Encoding: br\r\n"
                        "Expect: 100-continue\r\nX-A: 1\r\n\r\n",
                        7),
            "POST /ipc/x HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nContent-Length: 7\r\n\r\n");
  EXPECT_EQ(served_head("POST /ipc/x HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\n", 2),
            "POST /ipc/x HTTP/1.1\r\nContent-Length: 2\r\n\r\n");
}

}  // namespace
}  // namespace brevora::shell
