#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevora::shell {

struct AssetResponse {
  std::string key;           // the table key that was served
  std::string content_type;
  std::string body;          // decompressed
};

// Looks a request path up in the embedded table: percent-decoded, one
// trailing and one leading "/" dropped ("" becomes "index.html"), then the
// key, the key + ".html", the key + "/index.html" and "/index.html" in turn.
// nullopt when none hits.
std::optional<AssetResponse> find_asset(std::string_view request_path);

// The content type of an asset: font bytes are recognised, otherwise the
// path's extension decides.
std::string asset_content_type(std::string_view path, std::string_view body);

}  // namespace brevora::shell
