// JSON for the HTTP API of `pdt serve`: the documents it writes (built field
// by field) and the one it reads, the options of a new download.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pdt::cli {

// A JSON object written field by field, in the order given.
class JsonObject {
  public:
    JsonObject& Raw(std::string_view key, std::string_view json);  // a value already JSON
    JsonObject& String(std::string_view key, std::string_view text);
    JsonObject& Number(std::string_view key, int64_t value);
    JsonObject& Decimal(std::string_view key, double value);  // three decimals
    JsonObject& Bool(std::string_view key, bool value);
    JsonObject& Null(std::string_view key);
    // A string, or null when there is none.
    JsonObject& OptionalString(std::string_view key, const std::optional<std::string>& text);
    JsonObject& OptionalNumber(std::string_view key, const std::optional<int64_t>& value);
    std::string Text() const { return "{" + body_ + "}"; }

  private:
    std::string body_;
};

// {"error": kind, "detail": detail}
std::string ErrorDocument(std::string_view kind, std::string_view detail);

// A body that is not the JSON the API expects; the message says where.
class BodyError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The body of POST /api/downloads, an object of `pdt receive` long options
// without their dashes ({"baud": 19200, "wait": true}), as the command line
// `pdt receive` would have: "--baud=19200", "--wait". A value false or null
// leaves the option out. An empty body is no option at all. Options that
// have no meaning for the service (output, format, device ...) are refused
// by name. Throws BodyError.
std::vector<std::string> DownloadArguments(std::string_view body);

}  // namespace pdt::cli
