#pragma once

#include <cstddef>
#include <string>

#include "util/result.h"

// Random tokens from the operating system; any thread may call these.

namespace brevora::random {

// `count` bytes from the operating system's random source, as lower-case hex.
[[nodiscard]] Result<std::string> hex_token(std::size_t count);

}  // namespace brevora::random
