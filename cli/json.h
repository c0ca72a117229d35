// A small writer of one-line JSON objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavisto::cli {

// `bytes` as a JSON string literal, quotes included. Header texts are
// arbitrary bytes in no known character set, so each byte becomes the code
// point of the same value: bytes 0x80 to 0xFF and the control characters are
// written as \u00XX, so the text can be turned back into its exact bytes and
// the output is plain ASCII.
std::string JsonString(std::string_view bytes);

class JsonObject {
public:
    JsonObject& Number(std::string_view name, std::int64_t value);
    JsonObject& String(std::string_view name, std::string_view bytes);
    // The finished object, without a line end.
    std::string Text() const { return text_ + "}"; }

private:
    void Name(std::string_view name);
    std::string text_ = "{";
};

}  // namespace tavisto::cli
