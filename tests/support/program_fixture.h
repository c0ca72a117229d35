// Programs for tests of what a program says it is (the strings of a version
// resource as the resource compiler lays them out) and of what is added to a
// program (a small PE32 image and its sections).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "byte_order.h"

namespace testsupport {

// Each a String: its length, the value's length in characters, type 1
// (text), the key in UTF-16LE, zeros to a 32-bit boundary, the value.
inline std::vector<std::uint8_t> VersionStrings(const std::vector<std::pair<std::string, std::string>>& strings) {
    namespace le = tavisto::le;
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

// The smallest Windows program osslsigncode signs: the headers and one section
// of one instruction (ret), laid out as a linker would, with `strings` (such
// as VersionStrings gives) in the section past its one instruction.
inline std::vector<std::uint8_t> TinyProgram(const std::vector<std::uint8_t>& strings) {
    std::vector<std::uint8_t> b(1024, 0);
    auto put = [&b](std::size_t at, std::uint32_t v, std::size_t size) { tavisto::le::Store(b.data() + at, v, size); };
    b[0] = 'M', b[1] = 'Z';
    put(0x3C, 64, 4);
    b[64] = 'P', b[65] = 'E';
    put(68, 0x14C, 2);    // i386
    put(70, 1, 2);        // one section
    put(84, 224, 2);      // optional header size
    put(86, 0x0102, 2);   // executable, 32-bit
    const std::size_t opt = 88;
    put(opt, 0x10B, 2);   // PE32
    put(opt + 4, 512, 4);
    put(opt + 16, 0x1000, 4);  // entry point
    put(opt + 20, 0x1000, 4);
    put(opt + 24, 0x2000, 4);
    put(opt + 28, 0x400000, 4);
    put(opt + 32, 0x1000, 4);  // section alignment
    put(opt + 36, 512, 4);     // file alignment
    put(opt + 40, 4, 2);
    put(opt + 48, 4, 2);
    put(opt + 56, 0x2000, 4);  // image size
    put(opt + 60, 512, 4);     // headers size
    put(opt + 68, 2, 2);       // GUI
    put(opt + 72, 0x100000, 4);
    put(opt + 76, 0x1000, 4);
    put(opt + 80, 0x100000, 4);
    put(opt + 84, 0x1000, 4);
    put(opt + 92, 16, 4);      // data directories
    const std::size_t section = opt + 224;
    std::copy_n(".text", 5, b.begin() + static_cast<long>(section));
    put(section + 8, 16, 4);
    put(section + 12, 0x1000, 4);
    put(section + 16, 512, 4);
    put(section + 20, 512, 4);
    put(section + 36, 0x60000020, 4);  // code, execute, read
    b[512] = 0xC3;
    std::copy(strings.begin(), strings.end(), b.begin() + 600);
    return b;
}

// The sections of a program as the loader reads them: name, virtual size,
// address, raw size, raw offset.
struct Section {
    std::string name;
    std::uint32_t virtualSize, address, rawSize, rawAt;
};
inline std::vector<Section> SectionsOf(const std::vector<std::uint8_t>& exe) {
    namespace le = tavisto::le;
    const std::size_t pe = le::Load32(exe.data() + 0x3C), optional = pe + 24;
    const std::size_t table = optional + le::Load16(exe.data() + pe + 20);
    std::vector<Section> sections;
    for (std::size_t i = 0; i < le::Load16(exe.data() + pe + 6); ++i) {
        const std::uint8_t* at = exe.data() + table + 40 * i;
        std::string name(at, at + 8);
        name.resize(name.find('\0') == std::string::npos ? 8 : name.find('\0'));
        sections.push_back({name, le::Load32(at + 8), le::Load32(at + 12), le::Load32(at + 16), le::Load32(at + 20)});
    }
    return sections;
}

}  // namespace testsupport
