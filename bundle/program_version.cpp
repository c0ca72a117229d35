#include "program_version.h"

#include <algorithm>

#include "byte_order.h"

namespace tavisto::bundle {

std::optional<std::string> VersionString(const std::vector<std::uint8_t>& program, std::string_view key) {
    std::vector<std::uint8_t> pattern;
    for (const char c : key) pattern.insert(pattern.end(), {static_cast<std::uint8_t>(c), 0});
    pattern.insert(pattern.end(), {0, 0});
    constexpr std::size_t kHead = 6;  // wLength, wValueLength, wType
    const std::size_t size = program.size();
    for (auto at = program.begin();
         (at = std::search(at, program.end(), pattern.begin(), pattern.end())) != program.end(); ++at) {
        const auto keyAt = static_cast<std::size_t>(at - program.begin());
        if (keyAt < kHead) continue;
        const std::size_t start = keyAt - kHead;
        const std::size_t length = le::Load16(program.data() + start);
        const std::size_t valueChars = le::Load16(program.data() + start + 2);
        if (le::Load16(program.data() + start + 4) != 1) continue;  // not text
        std::size_t value = keyAt + pattern.size();
        value += (4 - (value - start) % 4) % 4;
        const std::size_t end = std::min(size, start + length);
        if (length < kHead + pattern.size() || value > end) continue;
        std::string text;
        for (std::size_t i = 0; i < valueChars && value + 2 * i + 1 < end; ++i) {
            const std::uint16_t c = le::Load16(program.data() + value + 2 * i);
            if (c == 0) break;
            text += c < 0x80 ? static_cast<char>(c) : '?';
        }
        return text;
    }
    return std::nullopt;
}

}  // namespace tavisto::bundle
