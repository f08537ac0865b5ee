/*
 * Serves the views' files from the table embedded at build time. A request path is decoded,
 * normalised and matched against the table's keys, with fallbacks that end at the index page. The
 * matching asset is Brotli-decompressed into a response whose content type comes from its bytes or
 * its key. The content security policy is built once from the inline script digests the table
 * lists.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include "shell/asset_table.h"
#include "util/text.h"

namespace brevora::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each "%" followed by two hex digits becomes that byte; a "%" without two valid digits after it
// is kept as it is. The result then passes through text::lossy_utf8.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return text::lossy_utf8(out);
}

const EmbeddedAsset* lookup(std::string_view key) {
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    if (key == kEmbeddedAssets[i].path) return &kEmbeddedAssets[i];
  }
  return nullptr;
}

}  // namespace

std::string asset_content_type(std::string_view path, std::string_view body) {
  if (body.substr(0, 4) == "wOF2" || body.substr(0, 4) == "wOFF") return "application/font-woff";
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".txt")) return "text/plain";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

std::optional<AssetResponse> find_asset(std::string_view request_path) {
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  std::string key = "/" + path;

  const EmbeddedAsset* asset = nullptr;
  // For "/docs/" the key is "/docs", so "/docs", "/docs.html", "/docs/index.html" and then
  // "/index.html" are tried in turn. Any path that matches nothing gets the index page when the
  // table has one.
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    asset = lookup(candidate);
    if (asset) break;
  }
  if (!asset) return std::nullopt;

  AssetResponse response;
  response.key = asset->path;
  response.body.resize(asset->size);
  // decoded starts as the size the body was given and afterwards holds the count of bytes written,
  // which the body is then shrunk to. Any result other than success gives nullopt.
  std::size_t decoded = asset->size;
  if (BrotliDecoderDecompress(asset->compressed_size, asset->compressed, &decoded,
                              reinterpret_cast<uint8_t*>(response.body.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  response.body.resize(decoded);
  response.content_type = asset_content_type(response.key, response.body);
  return response;
}

const std::string& content_security_policy() {
  static const std::string policy = [] {
    std::string scripts = "script-src 'self'";
    for (const char* const* d = kInlineScriptDigests; *d; ++d) scripts += std::string(" ") + *d;
    return "default-src 'self'; " + scripts +
           "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'; "
           "connect-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: http: https:";
  }();
  return policy;
}

}  // namespace brevora::shell
