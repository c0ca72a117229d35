// A small writer of one-line JSON objects. The output is UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavisto::cli {

// The text as a JSON string literal, quotes included. Bytes that are not
// valid UTF-8 are read as header texts are (header_text.h). Quotes,
// backslashes and control characters (C0, DEL and C1) are escaped; every
// other character is written as it is, in UTF-8.
std::string JsonString(std::string_view text);

// A time in seconds since 1970-01-01 UTC as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcTime(std::int64_t seconds);

class JsonObject {
public:
    JsonObject& Number(std::string_view name, std::int64_t value);
    JsonObject& String(std::string_view name, std::string_view text);
    JsonObject& Bool(std::string_view name, bool value);
    JsonObject& Null(std::string_view name);
    // A value already written as JSON (an array, an object).
    JsonObject& Raw(std::string_view name, std::string_view json);
    // The value when there is one, null otherwise.
    JsonObject& MaybeNumber(std::string_view name, const std::optional<std::int64_t>& value);
    JsonObject& MaybeString(std::string_view name, const std::optional<std::string>& text);
    JsonObject& MaybeBool(std::string_view name, const std::optional<bool>& value);
    // The finished object, without a line end.
    std::string Text() const { return text_ + "}"; }

private:
    void Name(std::string_view name);
    std::string text_ = "{";
};

}  // namespace tavisto::cli
