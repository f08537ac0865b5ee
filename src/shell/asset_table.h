#pragma once

#include <cstddef>

// The generated table of the views' files embedded in the executable. Read-only: safe for concurrent access.

namespace brevora::shell {

// One file of the views' build, compressed with Brotli.
struct EmbeddedAsset {
  const char* path;                 // "/index.html", "/_app/immutable/..."
  const unsigned char* compressed;  // Brotli stream
  std::size_t compressed_size;
  std::size_t size;                 // bytes once decompressed
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

// Content-security-policy hash sources ("'sha256-<Base64>'"), each list
// ended by nullptr: one per script file, one per inline script of the pages.
extern const char* const kScriptDigests[];
extern const char* const kInlineScriptDigests[];

}  // namespace brevora::shell
