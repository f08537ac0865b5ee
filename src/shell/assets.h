#pragma once

#include <optional>
#include <string>
#include <string_view>

// Finding the embedded views' files, their content types and the content security policy. Safe for concurrent access.

namespace brevora::shell {

struct AssetResponse {
  std::string key;           // the table key that was served
  std::string content_type;
  std::string body;          // decompressed
};

// Looks a request path up in the embedded table: percent-decoded, one
// trailing and one leading "/" dropped ("" becomes "index.html"), then the
// key, the key + ".html", the key + "/index.html" and "/index.html" in turn.
// nullopt when none matches or the asset does not decompress.
std::optional<AssetResponse> find_asset(std::string_view request_path);

// The content type of an asset: font bytes are recognised, otherwise the
// path's extension decides.
std::string asset_content_type(std::string_view path, std::string_view body);

// The content security policy every page is served with: scripts only from
// the application's origin or inline ones the build made (by digest), no
// plug-ins, base, framing or form posts; styles may be inline, images may
// come from anywhere on the web or from data addresses.
const std::string& content_security_policy();

}  // namespace brevora::shell
