#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

// HTTPS downloads for the updater, with verified certificates and bounded time and size. Safe for concurrent access.

namespace brevora::updater {

struct FetchLimits {
  std::chrono::seconds connect{10};
  std::optional<std::chrono::seconds> total;  // the whole request, redirects included
  std::optional<std::chrono::seconds> stall;  // no byte received for this long
  std::optional<uint64_t> max_bytes;          // the longest body accepted
};

// Told about the body as it arrives: `started` once, before any chunk, with
// the announced length (nullopt when the server gives none); `chunk` with
// each received piece's length. Both run on the thread of the https_get call,
// before it returns.
struct FetchProgress {
  std::function<void(std::optional<uint64_t> content_length)> started;
  std::function<void(size_t chunk_length)> chunk;
};

// GETs `url` over HTTPS and answers the whole body. Only HTTPS is spoken, for
// the address and for every redirect; the server's certificate and host name
// are always verified, against `ca_bundle` (a PEM file) when it is not empty,
// else against the system's store. A status of 400 or more, a body shorter
// than announced, a limit passed or a refused redirect fails with a sentence
// naming the cause. A body longer than `max_bytes` fails as soon as its
// announced length or the bytes received so far pass the limit.
[[nodiscard]] Result<std::string> https_get(const std::string& url, const std::string& ca_bundle,
                                            const FetchLimits& limits, const FetchProgress& progress = {});

// True when `url` names an HTTPS address ("https://" in any case).
bool is_https_url(std::string_view url);

}  // namespace brevora::updater
