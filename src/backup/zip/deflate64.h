#pragma once

#include <functional>
#include <string_view>

#include "util/result.h"

// A decoder for Deflate64, which zlib lacks; a pure function, any thread may call it.

namespace brevora::zip {

// Decodes a whole Deflate64 stream ("enhanced deflate": a 64 KiB window,
// length code 285 with 16 extra bits, distance codes 30 and 31), handing the
// output to `sink` in chunks. Fails on a malformed stream; the sink may have
// received part of the output.
[[nodiscard]] Result<void> inflate64(std::string_view input, const std::function<Result<void>(std::string_view)>& sink);

}  // namespace brevora::zip
