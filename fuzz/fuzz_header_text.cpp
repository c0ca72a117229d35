// The header-text rule and the JSON string writer on fuzzed bytes, as a
// patch's ownerName and infoTexts reach `tavisto info`.
//
// Whatever the bytes: the text is valid UTF-8, bytes that are valid UTF-8
// stay as they are, and the JSON string is valid UTF-8 in quotes with no raw
// control character (C0, DEL or C1) and no unescaped quote.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "header_text.h"
#include "json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = tavisto::cli::HeaderTextAsUtf8(bytes);
    FUZZ_CHECK(tavisto::cli::IsUtf8(text));
    if (tavisto::cli::IsUtf8(bytes)) FUZZ_CHECK(text == bytes);
    FUZZ_CHECK(text.size() <= 3 * size);

    const std::string json = tavisto::cli::JsonString(bytes);
    FUZZ_CHECK(tavisto::cli::IsUtf8(json));
    FUZZ_CHECK(json.size() >= 2 && json.front() == '"' && json.back() == '"');
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        FUZZ_CHECK(c >= 0x20 && c != 0x7F);
        FUZZ_CHECK(!(c == 0xC2 && static_cast<unsigned char>(json[i + 1]) < 0xA0));
        if (c == '\\') {
            ++i;  // the escaped character
            continue;
        }
        FUZZ_CHECK(c != '"');
    }
    return 0;
}
