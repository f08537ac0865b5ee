#pragma once

#include <string>
#include <string_view>

// Digests of texts, to tell later whether a file still holds what was written; any thread may call this.

namespace brevora::digest {

// The SHA-256 of `bytes`, as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace brevora::digest
