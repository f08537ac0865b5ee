/*
 * Tests ChunkedDecoder, which reads HTTP chunked transfer coding incrementally. feed takes bytes
 * from the front of a string_view and appends chunk data to the body. It returns kMore until the
 * last chunk and its trailer end, or kBad or kTooLarge. Each case is fed once whole and once a
 * byte at a time, and both must give the same state, body and leftover, so the decoder must keep
 * its place across calls. The second test checks that each size line reserves the body's room in
 * advance.
 */
#include "shell/chunked_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brevora::shell {
namespace {

using State = ChunkedDecoder::State;

struct Fed {
  State state;
  std::string body;
  std::string rest;  // what `in` held after the last feed
};

// Feeds all of `bytes` at once.
Fed feed_whole(std::string_view bytes, std::size_t max_body) {
  ChunkedDecoder decoder;
  Fed fed{State::kMore, {}, {}};
  std::string_view in = bytes;
  fed.state = decoder.feed(in, fed.body, max_body);
  fed.rest = std::string(in);
  return fed;
}

// Feeds `bytes` one at a time, stopping at the first state other than kMore.
Fed feed_bytewise(std::string_view bytes, std::size_t max_body) {
  ChunkedDecoder decoder;
  Fed fed{State::kMore, {}, {}};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string_view in = bytes.substr(i, 1);
    fed.state = decoder.feed(in, fed.body, max_body);
    if (fed.state != State::kMore) {
      // rest is what the decoder left of the one-byte view plus every byte not yet fed, matching
      // what feed_whole leaves.
      fed.rest = std::string(in) + std::string(bytes.substr(i + 1));
      break;
    }
  }
  return fed;
}

// A trailer of `lines` field lines of about 4000 bytes each.
std::string trailer_lines(int lines) {
  std::string out;
  // Each line is 7 + 3991 + 2 = 4000 bytes, under the 4096-byte line limit; 16 lines pass and 17
  // fail, so the trailer limit lies between 64002 and 68002 bytes counting the final CRLF.
  for (int i = 0; i < lines; ++i) out += "X-Pad: " + std::string(3991, 'p') + "\r\n";
  return out;
}

const char* name(State s) {
  switch (s) {
    case State::kMore: return "kMore";
    case State::kDone: return "kDone";
    case State::kBad: return "kBad";
    case State::kTooLarge: return "kTooLarge";
  }
  return "?";
}

TEST(ChunkedDecoder, DecodesTheSameFedWholeOrByteByByte) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t max_body;
    State state;
    std::string body;  // checked when the state is kDone or kMore
    std::string rest;  // checked when the state is kDone
  };
  const std::size_t any = 1 << 20;
  // Fifteen hex digits pass and sixteen fail even when their value is 2, so sizes are capped by
  // digit count. "2;" plus 4092 bytes plus CRLF is exactly 4096 and passes, and one byte more
  // fails. A size of 5 takes "0\r\n\r\n" as data, not framing.
  const Case cases[] = {
      {"several chunks", "3\r\nabc\r\nA\r\n0123456789\r\n1\r\nZ\r\n0\r\n\r\n", any, State::kDone, "abc0123456789Z", ""},
      {"hex digits in either case", "a\r\n0123456789\r\nB\r\n0123456789X\r\n0\r\n\r\n", any, State::kDone,
       "01234567890123456789X", ""},
      {"no data at all", "0\r\n\r\n", any, State::kDone, "", ""},
      {"leading zeros", "00002\r\nhi\r\n000\r\n\r\n", any, State::kDone, "hi", ""},
      {"fifteen digits", "000000000000002\r\nhi\r\n0\r\n\r\n", any, State::kDone, "hi", ""},
      {"chunk extensions", "2;name=value\r\nhi\r\n2 ;a;b=\"c\"\r\nyo\r\n0\t;last\r\n\r\n", any, State::kDone,
       "hiyo", ""},
      {"a trailer is dropped", "2\r\nhi\r\n0\r\nX-Sum: 1\r\nX-Other: two\r\n\r\n", any, State::kDone, "hi", ""},
      {"a trailer just below its limit", "2\r\nhi\r\n0\r\n" + trailer_lines(16) + "\r\n", any, State::kDone, "hi", ""},
      {"data that looks like framing", "5\r\n0\r\n\r\n\r\n0\r\n\r\n", any, State::kDone, "0\r\n\r\n", ""},
      {"what follows the body stays in `in`", "2\r\nhi\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n", any, State::kDone, "hi",
       "GET / HTTP/1.1\r\n\r\n"},
      {"a line of 4096 bytes", "2;" + std::string(4092, 'e') + "\r\nhi\r\n0\r\n\r\n", any, State::kDone, "hi", ""},
      {"a body exactly at max_body", "4\r\nabcd\r\n0\r\n\r\n", 4, State::kDone, "abcd", ""},
      {"a body cut short", "4\r\nab", any, State::kMore, "ab", ""},
      {"a trailer not yet ended", "2\r\nhi\r\n0\r\nX-Sum: 1\r\n", any, State::kMore, "hi", ""},

      {"a size line without CRLF", "2\n{}\r\n0\r\n\r\n", any, State::kBad, "", ""},
      {"data not followed by CRLF", "2\r\nhiX\r\n0\r\n\r\n", any, State::kBad, "", ""},
      {"data followed by a bare LF", "2\r\nhi\n0\r\n\r\n", any, State::kBad, "", ""},
      {"a bare CR in a size line", "2\r\r\nhi\r\n0\r\n\r\n", any, State::kBad, "", ""},
      {"a bare LF ending the trailer", "0\r\n\n", any, State::kBad, "", ""},
      {"a size that is no number", "zz\r\n", any, State::kBad, "", ""},
      {"an empty size line", "\r\n", any, State::kBad, "", ""},
      {"a size followed by other than an extension", "2x\r\nhi\r\n0\r\n\r\n", any, State::kBad, "", ""},
      {"sixteen digits", "0000000000000002\r\nhi\r\n0\r\n\r\n", any, State::kBad, "", ""},
      {"a line over 4096 bytes", "2;" + std::string(4093, 'e') + "\r\n", any, State::kBad, "", ""},
      {"a trailer above its limit", "2\r\nhi\r\n0\r\n" + trailer_lines(17) + "\r\n", any, State::kBad, "", ""},

      {"a body above max_body", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 4, State::kTooLarge, "", ""},
      {"a size above max_body", "fffffffffffffff\r\nab", 1, State::kTooLarge, "", ""},
  };
  for (const Case& c : cases) {
    // Comparing the two ways of feeding catches any state lost at a byte boundary, such as between
    // CR and LF.
    for (auto feed : {feed_whole, feed_bytewise}) {
      const char* how = feed == feed_whole ? "whole" : "byte by byte";
      Fed fed = feed(c.bytes, c.max_body);
      ASSERT_EQ(fed.state, c.state) << c.what << ", fed " << how << ": " << name(fed.state);
      if (c.state == State::kDone || c.state == State::kMore) {
        EXPECT_EQ(fed.body, c.body) << c.what << ", fed " << how;
      } else {
        // On kBad or kTooLarge the body may hold part of the data, but never more than max_body.
        EXPECT_LE(fed.body.size(), c.max_body) << c.what << ", fed " << how;
      }
      if (c.state == State::kDone) {
        EXPECT_EQ(fed.rest, c.rest) << c.what << ", fed " << how;
      }
    }
  }
}

// A chunk's size line makes the body's room for the whole chunk, so the body
// grows once per chunk however its data comes, and never past max_body.
TEST(ChunkedDecoder, GrowsTheBodyOncePerChunk) {
  constexpr std::size_t kMax = 768 * 1024;
  ChunkedDecoder decoder;
  std::string body;
  // 0x80000 is 524288 bytes; only the size line is fed, and it must already make room for the
  // whole chunk.
  std::string_view in = "80000\r\n";  // 512 KiB
  ASSERT_EQ(decoder.feed(in, body, kMax), State::kMore);
  EXPECT_GE(body.capacity(), 512u * 1024);
  EXPECT_LE(body.capacity(), kMax);
  const char* buffer = body.data();
  const std::string piece(4096, 'a');
  // 128 pieces of 4096 bytes are exactly the 524288-byte chunk, so the body fills without moving
  // its buffer.
  for (int i = 0; i < 128; ++i) {
    in = piece;
    ASSERT_EQ(decoder.feed(in, body, kMax), State::kMore) << i;
  }
  EXPECT_EQ(body.size(), 512u * 1024);
  EXPECT_EQ(body.data(), buffer) << "the data went where the size line made room";

  // The next chunk fills the room left under max_body: the body grows to
  // it, not to twice what it held.
  in = "\r\n40000\r\n";
  // 0x40000 is 262144 bytes, and 524288 + 262144 = 786432 = kMax, so capacity grows to exactly
  // kMax rather than doubling to 1 MiB.
  ASSERT_EQ(decoder.feed(in, body, kMax), State::kMore);
  EXPECT_EQ(body.capacity(), kMax);
  EXPECT_EQ(body.substr(0, 4096), piece);
  EXPECT_EQ(body.size(), 512u * 1024);

  // A chunk that would pass max_body is refused on its size line.
  ChunkedDecoder other;
  std::string small_body;
  in = "c0001\r\n";
  // 0xc0001 is 786433 bytes, one more than kMax, so the size line alone is refused.
  EXPECT_EQ(other.feed(in, small_body, kMax), State::kTooLarge);
  // Refused before any room is made, so the body never grows toward the refused size.
  EXPECT_LT(small_body.capacity(), 4096u);
}

}  // namespace
}  // namespace brevora::shell
