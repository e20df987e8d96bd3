// Where a request's path leads in `pdt serve`: the API's exact paths and the
// page's files, with one parser for a download's id. No pattern matching:
// what a path holds is compared, never searched.
#pragma once

#include <optional>
#include <string_view>

namespace pdt::cli {

struct ApiRoute {
    enum class Kind {
        kPage,        // /
        kFile,        // a path outside /api: one of the page's files, or none
        kStatus,      // /api/status
        kDownloads,   // /api/downloads
        kDownload,    // /api/downloads/ID
        kRecords,     // /api/downloads/ID/records
        kEvents,      // /api/downloads/ID/events
        kCancel,      // /api/downloads/ID/cancel
        kUnknownApi,  // anything else under /api
    };
    Kind kind = Kind::kUnknownApi;
    int id = 0;  // the download's number, for the ID routes

    // The routes that act: they take POST only.
    bool PostOnly() const { return kind == Kind::kDownloads || kind == Kind::kCancel; }
    bool Api() const { return kind != Kind::kPage && kind != Kind::kFile; }
};

// The route of a path as sent (before any decoding).
ApiRoute RouteOf(std::string_view path);

// A download's id: 1 to 9 decimal digits; nothing otherwise.
std::optional<int> ParseDownloadId(std::string_view text);

}  // namespace pdt::cli
