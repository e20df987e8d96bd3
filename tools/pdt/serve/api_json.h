// JSON for the HTTP API of `pdt serve` beyond the tool's JSON writer: the
// error document, and the one document it reads, the options of a new
// download.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pdt::cli {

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
// leaves the option out. An empty body is no option at all. Only the options
// that receive's table allows in a request (OptionEntry::inRequest) pass; any
// other of its options is refused by name (BodyError), and a name that is
// none of its options is left to the parser, which names the nearest one.
std::vector<std::string> DownloadArguments(std::string_view body);

}  // namespace pdt::cli
