// docs/format.md against the test builder: the hex dump of the worked example
// is the file the builder writes, and the header table gives the offsets the
// builder uses, so the guide cannot drift from what the tools read.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mdf_builder.h"

#ifndef FORMAT_DOC
#error "FORMAT_DOC must name docs/format.md"
#endif

namespace {

// A document that can't be opened gives an empty list, not an error of its own. Both parsers then
// come back empty, so the tests fail on the missing dump block and the missing table rows and
// can't pass by comparing nothing.
std::vector<std::string> DocLines() {
    std::ifstream in(FORMAT_DOC);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Faults in the dump's layout are collected beside the bytes, so one run reports many of them at
// once. The bytes are still filled in when there are problems.
struct Dump {
    mdftest::Bytes bytes;
    std::vector<std::string> problems;
};

// The one ```hexdump block: "OFFSET  16 bytes in hex  |ASCII|" per line.
Dump ReadHexDump(const std::vector<std::string>& lines) {
    Dump dump;
    int blocks = 0;
    bool inside = false;
    for (const std::string& line : lines) {
        if (!inside) {
            if (line == "```hexdump") {
                inside = true;
                ++blocks;
            }
            continue;
        }
        if (line == "```") {
            inside = false;
            continue;
        }
        const std::size_t bar = line.find('|');
        // A blank line has no bar, so the first test settles it and back() is not reached on an
        // empty string. The first bar opens the text column because the hex part holds none, and
        // the text itself may contain bars.
        if (bar == std::string::npos || line.back() != '|') {
            dump.problems.push_back("no text column: " + line);
            continue;
        }
        std::istringstream fields(line.substr(0, bar));
        std::string offset;
        fields >> offset;
        // The offset must equal the count of bytes read so far: after one full line of 16 bytes
        // the next must say 10 in hex. A line skipped above therefore shows up here as well.
        if (std::stoul(offset, nullptr, 16) != dump.bytes.size())
            dump.problems.push_back("offset " + offset + " does not follow the bytes before it");
        std::string text;
        for (std::string hex; fields >> hex;) {
            if (hex.size() != 2) dump.problems.push_back("not a byte: " + hex);
            const auto byte = static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16));
            dump.bytes.push_back(byte);
            // Rebuilds the text column from the bytes: 0x41 gives A, while 0x00 and 0x7F give a
            // dot.
            text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
        }
        // Leaves out both bars: with the first at 60 in a line of 78 characters, this takes the 16
        // characters from 61 to 76.
        if (line.substr(bar + 1, line.size() - bar - 2) != text)
            dump.problems.push_back("the text column does not match the bytes: " + line);
    }
    if (blocks != 1) dump.problems.push_back("expected one hexdump block, found " + std::to_string(blocks));
    if (inside) dump.problems.push_back("the hexdump block is not closed");
    return dump;
}

// Bytes are compared as text so that a mismatch is printed as readable hex. Two digits, a space
// and the terminator just fill the four characters of buf.
std::string Hex(const mdftest::Bytes& bytes) {
    std::string s;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x ", b);
        s += buf;
    }
    return s;
}

TEST(FormatDoc, HexDumpIsTheWorkedExampleTheBuilderWrites) {
    const Dump dump = ReadHexDump(DocLines());
    EXPECT_EQ(dump.problems, std::vector<std::string>{});
    const mdftest::Bytes expected = mdftest::WorkedExamplePatch();
    EXPECT_EQ(dump.bytes.size(), expected.size());
    EXPECT_EQ(Hex(dump.bytes), Hex(expected));
}

TEST(FormatDoc, WorkedExampleDecodesToTheNewItNames) {
    const mdftest::Built built = mdftest::WorkedExampleBuilder().Build(mdftest::WorkedExampleOld());
    EXPECT_EQ(built.expectedNew, mdftest::WorkedExampleNew());
    EXPECT_EQ(built.controlBits, 38u);  // the document walks through 38 bits
}

// Rows "| offset | size | `name` | ..." of the header table.
std::map<std::string, std::pair<std::size_t, std::size_t>> HeaderTable(const std::vector<std::string>& lines) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> rows;
    bool inside = false;
    for (const std::string& line : lines) {
        // The heading must match exactly. Only another "## " heading ends the section; a "### "
        // one has no space in third place and lets the reading go on.
        if (line == "## The header") inside = true;
        else if (inside && line.rfind("## ", 0) == 0) break;
        if (!inside || line.rfind("| ", 0) != 0) continue;
        std::size_t offset = 0, size = 0;
        char name[64] = {};
        // The heading row and the dashes under it hold no numbers, so they convert fewer than
        // three fields and are passed over. The width of 63 leaves room for the terminator in
        // name.
        if (std::sscanf(line.c_str(), "| %zu | %zu | `%63[^`]`", &offset, &size, name) == 3)
            rows[name] = {offset, size};
    }
    return rows;
}

TEST(FormatDoc, HeaderTableGivesTheBuildersOffsets) {
    namespace f = mdftest::field;
    const std::map<std::string, std::pair<std::size_t, std::size_t>> expected = {
        {"magic", {0, 4}},
        {"version", {4, 5}},
        {"ownerNameLength", {f::kOwnerNameLength, 1}},
        {"oldCrc", {f::kOldCrc, 4}},
        {"infoText1Length", {f::kInfoText1Length, 1}},
        {"accessTime", {f::kAccessTime, 4}},
        {"modifyTime", {f::kModifyTime, 4}},
        {"newCrc", {f::kNewCrc, 4}},
        {"infoText2Length", {f::kInfoText2Length, 1}},
        {"blockSize", {f::kBlockSize, 2}},
        {"newSize", {f::kNewSize, 4}},
        {"controlLength", {f::kControlLength, 4}},
        {"operationCount", {f::kOperationCount, 4}},
        {"dataOffset", {f::kDataOffset, 4}},
        {"infoText3Length", {f::kInfoText3Length, 2}},
        {"passwordHash", {f::kPasswordHash, 4}},
    };
    // Whole maps are compared, so a row missing from the document fails just as an extra row or a
    // wrong offset does.
    EXPECT_EQ(HeaderTable(DocLines()), expected);
}

}  // namespace
