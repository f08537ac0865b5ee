#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A decoder of chunked request bodies fed as their bytes arrive.

namespace brevora::shell {

// A chunked body (RFC 9112 section 7.1) decoded as its bytes arrive: the
// chunks' data goes to the body, the framing and the trailer are dropped.
class ChunkedDecoder {
 public:
  enum class State { kMore, kDone, kBad, kTooLarge };

  // Takes bytes from the front of `in`, appending data to `body`; stops at
  // the end of the body, leaving what follows in `in`.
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
