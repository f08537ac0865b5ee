#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Local time formatting and the current Unix time; any thread may call these.

namespace brevora::time {

// strftime of a moment in the local time zone (TZ honoured).
std::string format_local(std::time_t when, const char* format);

// format_local of the current moment.
std::string format_local_now(const char* format);

// Seconds since the Unix epoch, now.
int64_t unix_now();

}  // namespace brevora::time
