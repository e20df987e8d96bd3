// The page's files as pdt serve finds them: exact paths only, "/" is the page.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "serve/web_assets.h"

namespace pdt::testing {
namespace {

using cli::FindWebAsset;
using cli::WebAsset;
using cli::WebContentType;

// "/" and "/index.html" must give the same pointer, so the root is another name for one asset
// entry. The body must refer to "/app.js", which ties the page to the script tested below.
TEST(WebAssets, RootIsTheIndexPage) {
    const WebAsset* root = FindWebAsset("/");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, FindWebAsset("/index.html"));
    EXPECT_EQ(root->contentType, "text/html; charset=utf-8");
    EXPECT_NE(root->body.find("<html"), std::string_view::npos);
    EXPECT_NE(root->body.find("/app.js"), std::string_view::npos);
}

TEST(WebAssets, ScriptAndStyleAreServedWithTheirTypes) {
    const WebAsset* script = FindWebAsset("/app.js");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->path, "/app.js");
    EXPECT_EQ(script->contentType, "text/javascript; charset=utf-8");
    EXPECT_FALSE(script->body.empty());
    const WebAsset* style = FindWebAsset("/app.css");
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->contentType, "text/css; charset=utf-8");
}

// Each path differs from a served one by case, a missing or doubled slash, a dot segment, a query
// or a trailing slash, and none may resolve: lookup matches the exact string and does not
// normalise it.
TEST(WebAssets, OtherPathsAreNotFiles) {
    for (const char* path : {"", "/nothing.js", "app.js", "/../x", "/../app.js", "/./app.js",
                             "//app.js", "/app.js/", "/app.js?x=1", "/APP.JS", "/index.htm"}) {
        EXPECT_EQ(FindWebAsset(path), nullptr) << path;
    }
}

// The type depends only on the extension. Unknown ones such as ".json", and "/js" with no dot at
// all, fall back to application/octet-stream.
TEST(WebAssets, ContentTypeFollowsTheExtension) {
    const struct {
        const char* path;
        const char* type;
    } kCases[] = {
        {"/a.html", "text/html; charset=utf-8"}, {"/a.css", "text/css; charset=utf-8"},
        {"/a.js", "text/javascript; charset=utf-8"}, {"/a.svg", "image/svg+xml"},
        {"/a.png", "image/png"}, {"/favicon.ico", "image/x-icon"},
        {"/a.json", "application/octet-stream"}, {"/js", "application/octet-stream"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(WebContentType(c.path), c.type) << c.path;
    }
}

// The bodies are the files' bytes exactly: compared with the files on disk.
TEST(WebAssets, BodiesAreTheFilesBytes) {
    // Each file is read from PDT_WEB_DIR in binary, in pieces of 4096 bytes, so no line-ending
    // conversion changes the bytes being compared.
    for (const char* name : {"index.html", "app.css", "app.js", "favicon.svg"}) {
        const std::string path = std::string(PDT_WEB_DIR) + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr) << path;
        std::string bytes;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            bytes.append(buffer, n);
        }
        std::fclose(file);
        const WebAsset* asset = FindWebAsset(std::string("/") + name);
        ASSERT_NE(asset, nullptr) << name;
        EXPECT_EQ(asset->body, bytes) << name;
    }
}

}  // namespace
}  // namespace pdt::testing
