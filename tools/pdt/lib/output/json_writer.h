// The one JSON writer of the tool: objects written member by member, in the
// order given, either compact ({"a":1}, the bridge's API) or spaced
// ({"a": 1}, the files of `pdt receive` and `pdt ports --json`), and arrays
// of such objects one a line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdt::cli {

// A JSON string literal, quotes included. A byte that is not part of a valid
// UTF-8 sequence becomes \u00XX (the byte's value as a code point).
std::string JsonString(std::string_view text);

class JsonObject {
  public:
    enum class Style { kCompact, kSpaced };
    explicit JsonObject(Style style = Style::kCompact) : style_(style) {}

    JsonObject& Raw(std::string_view key, std::string_view json);  // a value already JSON
    JsonObject& String(std::string_view key, std::string_view text);
    JsonObject& Number(std::string_view key, int64_t value);
    JsonObject& Decimal(std::string_view key, double value);  // three decimals
    JsonObject& Bool(std::string_view key, bool value);
    JsonObject& Null(std::string_view key);
    // A string, or null when there is none.
    JsonObject& OptionalString(std::string_view key, const std::optional<std::string>& text);
    JsonObject& OptionalNumber(std::string_view key, const std::optional<int64_t>& value);
    JsonObject& Strings(std::string_view key, const std::vector<std::string>& texts);
    std::string Text() const { return "{" + body_ + "}"; }
    Style GetStyle() const { return style_; }

  private:
    Style style_;
    std::string body_;
};

// "[\n  ITEM,\n  ITEM\n]\n", or "[]\n" for none: the top level of a file.
std::string JsonLines(const std::vector<std::string>& items);

}  // namespace pdt::cli
