/*
 * Fills `count` bytes from getrandom, retrying an interrupted call and looping over short reads,
 * then writes each byte as two lower-case hex digits, high half first, so the result is twice
 * `count` long.
 */
#include "util/random.h"

#include <sys/random.h>

#include <cerrno>

#include "util/fs.h"

namespace brevora::random {

Result<std::string> hex_token(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(fs::last_os_error());
    }
    filled += static_cast<std::size_t>(n);
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  // Byte 0xA7, for example, becomes "a7".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace brevora::random
