#include "shell/asset_table.h"

// Used when the views have not been built: no asset is served.
namespace brevora::shell {

const EmbeddedAsset kEmbeddedAssets[1] = {{"", nullptr, 0, 0}};
const std::size_t kEmbeddedAssetCount = 0;
const char* const kScriptDigests[] = {nullptr};
const char* const kInlineScriptDigests[] = {nullptr};

}  // namespace brevora::shell
