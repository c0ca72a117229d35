// The pieces of bundle on their own: the payload section added to a
// launcher, the time a zip records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_order.h"
#include "download.h"
#include "install_results.h"
#include "program_fixture.h"
#include "zip_file.h"

namespace {

namespace bundle = tavisto::bundle;
using Bytes = std::vector<std::uint8_t>;
using testsupport::SectionsOf;

Bytes TinyProgram() {
    return testsupport::TinyProgram(testsupport::VersionStrings(
        {{"InternalName", kSetupInternalName}, {"ProductName", kSetupProductName}}));
}

// The payload section added to a program: what a launcher must be to take it.
TEST(PayloadSection, IsAddedOnlyToAProgramLaidOutAsALinkerLaysItOut) {
    const Bytes payload(700, 0x5A);
    const struct {
        const char* what;
        void (*edit)(Bytes*);
        const char* says;
    } cases[] = {
        {"not a program", [](Bytes* b) { (*b)[0] = 'X'; }, "not a 32-bit Windows program"},
        {"a 64-bit program", [](Bytes* b) { le::Store(b->data() + 88, 0x20B, 2); }, "not a 32-bit Windows program"},
        {"an overlay", [](Bytes* b) { b->push_back(1); }, "bytes after its last section"},
        {"a truncated section", [](Bytes* b) { b->resize(1000); }, "not laid out"},
        {"symbols", [](Bytes* b) { le::Store(b->data() + 80, 3, 4); }, "COFF symbols"},
        {"no room for a section header", [](Bytes* b) { (*b)[352] = 1; }, "no room"},
        {"a payload already", [](Bytes* b) {
             std::string error;
             bundle::AddPayloadSection(b, Bytes(10, 1), &error);
         }, "holds a payload already"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes program = TinyProgram();
        c.edit(&program);
        const Bytes before = program;
        std::string error;
        EXPECT_FALSE(bundle::AddPayloadSection(&program, payload, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // A stripped program's string table (long section names) moves after the payload.
    Bytes program = TinyProgram();
    const Bytes strings = {9, 0, 0, 0, '/', 'n', 'a', 'm', 'e'};
    program.insert(program.end(), strings.begin(), strings.end());
    le::Store(program.data() + 76, 1024, 4);
    std::string error;
    ASSERT_TRUE(bundle::AddPayloadSection(&program, payload, &error)) << error;
    EXPECT_EQ(le::Load32(program.data() + 76), 1024u + 1024u);
    EXPECT_TRUE(std::equal(strings.begin(), strings.end(), program.end() - static_cast<long>(strings.size())));
    EXPECT_EQ(SectionsOf(program).back().rawAt, 1024u);
}

// MS-DOS times: two-second steps, held to 1980 to 2107.
TEST(ZipDosTime, IsTheUtcTimeHeldToWhatAZipCanHold) {
    const struct {
        std::int64_t time;
        std::uint32_t dos;
    } cases[] = {
        {946684800, 0x28210000},  // 2000-01-01 00:00:00
        {946684859, 0x2821001D},  // 00:00:59 is recorded as 00:00:58
        {951782400, 0x285D0000},  // 2000-02-29, a leap day
        {0, 0x00210000},  // before 1980: its first second
        {-1, 0x00210000},
        {INT64_MAX, 0xFF9FBF7D},  // after 2107: its last
    };
    for (const auto& c : cases) EXPECT_EQ(bundle::ZipDosTime(c.time), c.dos) << c.time;
}

}  // namespace
