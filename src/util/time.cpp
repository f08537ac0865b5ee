/*
 * Formats moments as local time with strftime and reads the current Unix time in seconds.
 */
#include "util/time.h"

#include <chrono>

namespace brevora::time {

// tzset runs first because localtime_r need not read TZ itself.
std::string format_local(std::time_t when, const char* format) {
  std::tm tm{};
  ::tzset();
  ::localtime_r(&when, &tm);
  char buf[256];
  // strftime returns 0 when the result exceeds 256 bytes, which gives an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string format_local_now(const char* format) { return format_local(std::time(nullptr), format); }

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace brevora::time
