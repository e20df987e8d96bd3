// The files of `pdt serve`'s web page (tools/pdt/serve/web/), built into the
// binary so the service needs nothing on disk. Request paths are compared
// exactly as given: no filesystem lookup, so "/../x" is simply not a file.
#pragma once

#include <string_view>

namespace pdt::cli {

struct WebAsset {
    std::string_view path;         // "/index.html", "/app.js", ...
    std::string_view contentType;  // for the Content-Type header
    std::string_view body;         // the file's bytes
};

// The page's file for a request path ("/" gives index.html); nullptr when there is none.
const WebAsset* FindWebAsset(std::string_view requestPath);

// The Content-Type served for a file name, by its extension.
constexpr std::string_view WebContentType(std::string_view path) {
    constexpr struct {
        std::string_view extension;
        std::string_view type;
    } kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
    };
    for (const auto& entry : kTypes) {
        if (path.size() >= entry.extension.size() &&
            path.substr(path.size() - entry.extension.size()) == entry.extension) {
            return entry.type;
        }
    }
    return "application/octet-stream";
}

}  // namespace pdt::cli
