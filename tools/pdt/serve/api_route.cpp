/*
 * Maps a request path to an ApiRoute by exact comparison. The root goes to the page, anything
 * outside /api goes to a file, and the /api/downloads/ID family becomes a kind that carries the id
 * parsed by ParseDownloadId.
 */
#include "serve/api_route.h"

namespace pdt::cli {
namespace {

constexpr std::string_view kApi = "/api";
constexpr std::string_view kDownloads = "/api/downloads";

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

}  // namespace

std::optional<int> ParseDownloadId(std::string_view text) {
    // Nine digits at most keep the value under 1,000,000,000, so the int cannot overflow. Leading
    // zeros pass, so "007" is 7.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int id = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id;
}

ApiRoute RouteOf(std::string_view path) {
    using Kind = ApiRoute::Kind;
    if (path == "/") return {Kind::kPage};
    // This takes "/api" itself or "/api/..." as the API, while "/apix" stays a file.
    if (path != kApi && !StartsWith(path, "/api/")) return {Kind::kFile};
    if (path == "/api/status") return {Kind::kStatus};
    if (path == kDownloads) return {Kind::kDownloads};
    if (!StartsWith(path, "/api/downloads/")) return {Kind::kUnknownApi};
    // ID, or ID/records, ID/events, ID/cancel
    std::string_view rest = path.substr(kDownloads.size() + 1);
    const size_t slash = rest.find('/');
    const auto id = ParseDownloadId(rest.substr(0, slash));
    if (!id) return {Kind::kUnknownApi};
    if (slash == std::string_view::npos) return {Kind::kDownload, *id};
    const std::string_view what = rest.substr(slash + 1);
    if (what == "records") return {Kind::kRecords, *id};
    if (what == "events") return {Kind::kEvents, *id};
    if (what == "cancel") return {Kind::kCancel, *id};
    return {Kind::kUnknownApi};
}

}  // namespace pdt::cli
