#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

// The decompressors of the ZIP methods the reader supports; they keep no state between calls, so any thread may call them.

namespace brevora::zip {

// The next chunk of an entry's compressed bytes; an empty chunk ends them.
using ChunkSource = std::function<Result<std::string_view>()>;
// Receives decompressed bytes in order.
using ChunkSink = std::function<Result<void>(std::string_view)>;

// True for the methods this reader decompresses: Stored, Deflate, Deflate64,
// bzip2, LZMA, Zstandard and XZ.
bool method_supported(uint16_t method);

// A name for a method number in error texts ("Deflate", "method 6", ...).
std::string method_name(uint16_t method);

// Decompresses one entry's data with `method` into `sink`. `flags` are the
// entry's general-purpose flags (LZMA reads its end-marker bit); `size` is the
// expected decompressed size. Fails with the codec's reason when the data are
// malformed or end early; the sink may have received part of the output.
[[nodiscard]] Result<void> decompress(uint16_t method, uint16_t flags, uint64_t size, const ChunkSource& next,
                                      const ChunkSink& sink);

}  // namespace brevora::zip
