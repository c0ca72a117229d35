// check: the worked example is sound; each broken rule is reported by name.
#include <algorithm>
#include <functional>

#include "maker_test_util.h"
#include "mdf_builder.h"
#include "random_bytes.h"
#include "temp_folder.h"
#include "test_files.h"

namespace {

using namespace makertest;
using mdftest::PatchBuilder;
using mdftest::PutLE;
using tavisto::maker::ByteView;
using tavisto::maker::CheckPatch;
using tavisto::maker::CheckReport;
namespace field = mdftest::field;

std::vector<std::string> Rules(const CheckReport& r) {
    std::vector<std::string> rules;
    for (const auto& p : r.problems) rules.push_back(p.rule);
    return rules;
}

std::vector<std::string> Messages(const CheckReport& r) {
    std::vector<std::string> messages;
    for (const auto& p : r.problems) messages.push_back(p.rule + ": " + p.message);
    return messages;
}

// Every check runs on the bytes in memory and again on them as files, read
// through the check's windows: both must find the same.
CheckReport Check(const Bytes& patch, const Bytes* old) {
    const ByteView view = old != nullptr ? ByteView(*old) : ByteView();
    const CheckReport memory = old == nullptr ? CheckPatch(patch) : CheckPatch(patch, &view);
    const testsupport::TempFolder folder("tavisto-check-");
    const std::string patchPath = folder.Path("patch.mdf"), oldPath = folder.Path("old");
    EXPECT_TRUE(testsupport::WriteAll(patchPath, patch));
    if (old != nullptr) {
        EXPECT_TRUE(testsupport::WriteAll(oldPath, *old));
    }
    CheckReport files;
    std::string error;
    EXPECT_TRUE(tavisto::maker::CheckPatchFiles(patchPath.c_str(), old != nullptr ? oldPath.c_str() : nullptr,
                                                &files, &error))
        << error;
    EXPECT_EQ(Messages(files), Messages(memory));
    EXPECT_EQ(files.operationsDecoded, memory.operationsDecoded);
    EXPECT_EQ(files.newProduced, memory.newProduced);
    EXPECT_EQ(files.producedCrc, memory.producedCrc);
    EXPECT_EQ(files.dataBytesUsed, memory.dataBytesUsed);
    return memory;
}

TEST(CheckWorkedExample, IsSoundWithAndWithoutOld) {
    const Bytes patch = enginetest::WorkedExampleBytes();
    const Bytes old = mdftest::WorkedExampleOld();
    const CheckReport alone = Check(patch, nullptr);
    EXPECT_TRUE(alone.sound()) << alone.problems.size() << " problems, first: "
                               << (alone.problems.empty() ? "" : alone.problems[0].message);
    EXPECT_EQ(alone.operationsDecoded, 5u);
    EXPECT_EQ(alone.controlBitsUsed, 38u);
    EXPECT_EQ(alone.dataBytesUsed, 6u);
    EXPECT_EQ((std::vector<std::uint32_t>{alone.copyOld, alone.patchOld, alone.seekOld, alone.copyLiteral}),
              (std::vector<std::uint32_t>{2, 1, 1, 1}));

    const CheckReport withOld = Check(patch, &old);
    EXPECT_TRUE(withOld.sound());
    EXPECT_TRUE(withOld.newProduced);
    EXPECT_EQ(withOld.producedSize, 18u);
    EXPECT_EQ(withOld.producedCrc, mdftest::ReferenceCrc32(mdftest::WorkedExampleNew()));
}

Bytes Field(Bytes f, std::size_t offset, std::uint64_t value, int size) {
    PutLE(f, offset, value, size);
    return f;
}

Bytes Example() { return enginetest::WorkedExampleBytes(); }

struct Broken {
    const char* name;
    std::function<Bytes()> patch;
    bool withOld;
    std::vector<std::string> rules;
};

const Broken kBroken[] = {
    {"ShortHeader", [] { return Slice(Example(), 0, 100); }, false, {"header"}},
    {"LowerCaseMagic", [] { Bytes f = Example(); f[0] = 'm'; f[1] = 'd'; f[2] = 'f'; return f; }, false, {"magic"}},
    {"OtherVersion", [] { Bytes f = Example(); f[7] = '1'; return f; }, false, {"version"}},
    {"BlockSizeZero", [] { return Field(PatchBuilder(4).Build({}).file, field::kBlockSize, 0, 2); }, false,
     {"blockSize"}},
    {"BlockSizeAbove256", [] { return PatchBuilder(300).CopyLiteral(RandomBytes(10, 1)).Build({}).file; }, false,
     {"blockSize"}},
    {"InfoText3TooLong", [] { return PatchBuilder(4).Info3(std::string(2048, 'i')).Build({}).file; }, false,
     {"infoText3Length"}},
    {"FileEndsInHeaderStrings", [] { return Slice(Example(), 0, 131); }, false, {"headerStrings"}},
    {"TooFewOperations", [] { return Field(Example(), field::kOperationCount, 4, 4); }, false, {"operationCount"}},
    {"TooFewOperationsWithOld", [] { return Field(Example(), field::kOperationCount, 4, 4); }, true,
     {"operationCount", "newSize"}},
    {"ControlLengthZero", [] { return Field(Example(), field::kControlLength, 0, 4); }, false, {"controlLength"}},
    {"ControlStreamTooShort", [] { return Field(Example(), field::kControlLength, 4, 4); }, false,
     {"controlLength"}},
    {"ControlStreamPastEndOfFile",
     [] {
         Bytes f = Field(Example(), field::kControlLength, 12, 4);
         return Field(f, field::kDataOffset, 128 + 5 + 12, 4);
     },
     false, {"controlLength", "dataSection"}},
    {"DataOffsetInsideControlStream", [] { return Field(Example(), field::kDataOffset, 136, 4); }, false,
     {"dataOffset"}},
    {"DataSectionCutShort", [] { return Slice(Example(), 0, 142); }, false, {"dataSection"}},
    {"BytesAfterTheData", [] { return Concat({Example(), Bytes{1, 2, 3}}); }, false, {"dataSection"}},
    {"Password", [] { return Field(Example(), field::kPasswordHash, 0x12345678, 4); }, false, {"passwordHash"}},
    {"WrongOldCrc", [] { return Field(Example(), field::kOldCrc, 0x1234, 4); }, true, {"oldCrc"}},
    {"ReadsPastTheEndOfOld", [] { return PatchBuilder(4).SeekOld(6).Build(mdftest::WorkedExampleOld()).file; },
     true, {"oldRange"}},
    {"WrongNewCrc", [] { return Field(Example(), field::kNewCrc, 0x1234, 4); }, true, {"newCrc"}},
};

void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }

class CheckBroken : public ::testing::TestWithParam<Broken> {};

TEST_P(CheckBroken, ReportsTheRuleByName) {
    const Broken& b = GetParam();
    const Bytes old = mdftest::WorkedExampleOld();
    const CheckReport r = Check(b.patch(), b.withOld ? &old : nullptr);
    EXPECT_EQ(Rules(r), b.rules);
    EXPECT_FALSE(r.sound());
    for (const auto& p : r.problems) EXPECT_FALSE(p.message.empty()) << p.rule;
}

INSTANTIATE_TEST_SUITE_P(Rules, CheckBroken, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

// Faults only OLD can show stay hidden without it, and a patch for another
// OLD is told apart from a broken one.
// Jumps all over a large OLD and blocks across the file's read windows
// (64 KiB spans, 32 of them): the files' check sees what memory sees.
TEST(CheckAgainstOld, JumpsAcrossALargeOldAreFollowed) {
    const Bytes old = testsupport::RandomBytes(3u << 20, 5);
    PatchBuilder b(256);
    for (const std::uint32_t to : {65536u - 100, 5u, (3u << 20) - 1000, 2u << 20, 65536u * 33 - 7, 65536u - 100})
        b.SeekOld(to).CopyOld().PatchOld(std::string(255, '1') + "0", mdftest::ToBytes("!"));
    for (int i = 0; i < 600; ++i) b.CopyOld();
    const Bytes patch = b.Build(old).file;
    const CheckReport r = Check(patch, &old);
    EXPECT_TRUE(r.sound()) << ::testing::PrintToString(Rules(r));
    EXPECT_TRUE(r.newProduced);
}

// A control stream of more than a MiB, the file's control window: the
// operations across its edges decode as they do in memory.
TEST(CheckAgainstOld, AControlStreamLargerThanItsWindowDecodes) {
    const Bytes old = testsupport::RandomBytes(8u << 20, 6);
    PatchBuilder b(1);
    std::uint32_t seek = 12345;
    for (std::uint32_t i = 0; i < (5u << 20) + 3; ++i) {
        if (i % 997 == 0)
            b.PatchOld("0", mdftest::ToBytes("X"));
        else if (i % 5003 == 0)
            b.SeekOld(seek = (seek * 2654435761u) % (7u << 20));
        else
            b.CopyOld();
    }
    const Bytes patch = b.Build(old).file;
    ASSERT_GT(mdftest::GetLE(patch, field::kControlLength, 4), 1u << 20);
    const CheckReport r = Check(patch, &old);
    EXPECT_TRUE(r.sound()) << ::testing::PrintToString(Rules(r));
    EXPECT_TRUE(r.decoded);
}

TEST(CheckAgainstOld, OldOnlyRulesNeedOld) {
    const Bytes pastOld = PatchBuilder(4).SeekOld(6).Build(mdftest::WorkedExampleOld()).file;
    EXPECT_TRUE(Check(pastOld, nullptr).sound());
    const Bytes otherOld = mdftest::ToBytes("ABCDEFGI");
    EXPECT_EQ(Rules(Check(Example(), &otherOld)), (std::vector<std::string>{"oldCrc", "newCrc"}));
}

// Every cut of a sound patch is unsound, and none is read past its end
// (the sanitizer build shows that).
TEST(CheckHostile, EveryTruncationIsReported) {
    const Bytes full = Example();
    const Bytes old = mdftest::WorkedExampleOld();
    for (std::size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(Check(Slice(full, 0, n), &old).sound());
    }
}

// Counts that promise far more than the file holds end with the bits.
TEST(CheckHostile, HugeCountsAreBoundedByTheFile) {
    Bytes f = Field(Example(), field::kOperationCount, 0xFFFFFFFFu, 4);
    PutLE(f, field::kNewSize, 0xFFFFFFFFu, 4);
    PutLE(f, field::kControlLength, 0xFFFFFFF0u, 4);
    PutLE(f, field::kBlockSize, 0xFFFF, 2);
    const Bytes old = mdftest::WorkedExampleOld();
    const CheckReport r = Check(f, &old);
    EXPECT_FALSE(r.sound());
    EXPECT_FALSE(r.decoded);
    EXPECT_LE(r.controlBitsUsed, 8 * f.size());
}

}  // namespace
