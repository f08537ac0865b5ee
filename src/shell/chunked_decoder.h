#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A decoder of chunked request bodies fed as their bytes arrive; one thread at a time.

namespace brevora::shell {

// Decodes a chunked body (RFC 9112 section 7.1): the chunks' data goes to
// the body; sizes, extensions and the trailer are dropped. A line, its CRLF
// included, may take 4096 bytes, the trailer 64 KiB.
class ChunkedDecoder {
 public:
  enum class State {
    kMore,      // all of `in` was taken; the body goes on
    kDone,      // the body ended; what followed it is left in `in`
    kBad,       // framing broken or past its limits
    kTooLarge   // the data would pass `max_body`
  };

  // Takes bytes from the front of `in` and appends the chunks' data to
  // `body`, which never grows past `max_body`. Once a chunk's size line is
  // read, the body grows once to hold the whole chunk, or the body is
  // kTooLarge at once when the chunk would pass `max_body`. After kBad or
  // kTooLarge the body is to be given up: feeding more answers nothing
  // meaningful.
  State feed(std::string_view& in, std::string& body, std::size_t max_body);

 private:
  enum class Phase { kSize, kData, kDataEnd, kTrailer };
  static constexpr std::size_t kMaxLine = 4096;
  static constexpr std::size_t kMaxTrailer = 64 * 1024;

  State on_line(std::string_view line);

  Phase phase_ = Phase::kSize;
  std::string line_;
  uint64_t left_ = 0;
  std::size_t trailer_ = 0;
};

}  // namespace brevora::shell
