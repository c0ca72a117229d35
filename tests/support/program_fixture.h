// Programs for tests of what a program says it is: the strings of a version
// resource as the resource compiler lays them out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "byte_order.h"

namespace testsupport {

// Each a String: its length, the value's length in characters, type 1
// (text), the key in UTF-16LE, zeros to a 32-bit boundary, the value.
inline std::vector<std::uint8_t> VersionStrings(const std::vector<std::pair<std::string, std::string>>& strings) {
    std::vector<std::uint8_t> out;
    const auto utf16 = [](std::vector<std::uint8_t>& b, const std::string& text) {
        for (const char c : text) b.insert(b.end(), {static_cast<std::uint8_t>(c), 0});
        b.insert(b.end(), {0, 0});
    };
    for (const auto& [key, value] : strings) {
        std::vector<std::uint8_t> s(6, 0);
        utf16(s, key);
        s.resize((s.size() + 3) / 4 * 4, 0);
        utf16(s, value);
        le::Store(s.data(), s.size(), 2);
        le::Store(s.data() + 2, value.size() + 1, 2);
        le::Store(s.data() + 4, 1, 2);
        s.resize((s.size() + 3) / 4 * 4, 0);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// A program that says it is `product` (InternalName `internal`).
inline std::vector<std::uint8_t> ProgramNamed(const std::string& product, const std::string& internal) {
    std::vector<std::uint8_t> b = {'M', 'Z'};
    const std::string text = " the program";
    b.insert(b.end(), text.begin(), text.end());
    const std::vector<std::uint8_t> strings = VersionStrings(
        {{"CompanyName", "Zandrel, Ltd."}, {"InternalName", internal}, {"ProductName", product}, {"ProductVersion", "1.0"}});
    b.insert(b.end(), strings.begin(), strings.end());
    return b;
}

}  // namespace testsupport
