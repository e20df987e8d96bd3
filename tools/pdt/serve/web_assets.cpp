// The lookup over the page's files; the files themselves are in
// web_assets_data.inc, generated into the build tree from web/ by
// cmake/EmbedFiles.cmake.
#include "serve/web_assets.h"

namespace pdt::cli {
namespace {

// Defines kWebAssets: one WebAsset per file of web/, path "/" + file name.
#include "web_assets_data.inc"

}  // namespace

const WebAsset* FindWebAsset(std::string_view requestPath) {
    if (requestPath == "/") {
        requestPath = "/index.html";
    }
    for (const WebAsset& asset : kWebAssets) {
        if (asset.path == requestPath) {
            return &asset;
        }
    }
    return nullptr;
}

}  // namespace pdt::cli
