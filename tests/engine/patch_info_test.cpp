// ReadPatchInfo: the fields it fills, the results it gives, and that no text
// is written past its field or read past its string.
#include <cstddef>
#include <cstring>

#include "engine_test_util.h"

namespace {

using namespace enginetest;
using namespace tavisto::engine;

// The tests fill a PatchInfo with this byte, write a patch to a temporary folder, call
// ReadPatchInfo and look at which fields changed. A successful read fills texts and numbers, a
// version mismatch fills the version and numbers but no other text, and a file that can't be
// opened or isn't a patch leaves the record alone. The parameterized suites vary one part of the
// file each: magic, version, password hash, the length of the last text, or the file's length.
constexpr unsigned char kFill = 0xA5;

// A record full of a byte no reader would write, to see what was touched.
PatchInfo Prefilled() {
    PatchInfo info;
    // Fills the padding between fields too, so the whole record can be checked in one go.
    std::memset(&info, kFill, sizeof info);
    return info;
}

// Compares byte by byte, so a write that happened to store 0xA5 would go unnoticed.
bool Untouched(const void* field, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(field);
    for (std::size_t i = 0; i < size; ++i)
        if (p[i] != kFill) return false;
    return true;
}

// Leaves out version, which a mismatch does fill.
void ExpectStringsUntouched(const PatchInfo& info) {
    EXPECT_TRUE(Untouched(info.infoText1, sizeof info.infoText1));
    EXPECT_TRUE(Untouched(info.infoText2, sizeof info.infoText2));
    EXPECT_TRUE(Untouched(info.ownerName, sizeof info.ownerName));
    EXPECT_TRUE(Untouched(info.infoText3, sizeof info.infoText3));
}

class Info : public ::testing::Test {
protected:
    std::int16_t Read(const Bytes& file, PatchInfo* info) {
        return ReadPatchInfo(dir.Put("patch.mdf", file).c_str(), info);
    }
    TempFolder dir;
};

TEST_F(Info, WorkedExample) {
    PatchInfo info = Prefilled();
    ASSERT_EQ(Read(WorkedExampleBytes(), &info), kInfoRead);
    EXPECT_STREQ(info.version, "1.50");
    EXPECT_STREQ(info.ownerName, "owner");
    EXPECT_STREQ(info.infoText1, "");
    EXPECT_STREQ(info.infoText2, "");
    EXPECT_STREQ(info.infoText3, "");
    // Stored lowest byte first as 1C B6 DC 68.
    EXPECT_EQ(info.oldCrc, 0x68DCB61Cu);
    EXPECT_EQ(info.blockSize, 4);
    EXPECT_EQ(info.operationCount, 5u);
    EXPECT_EQ(info.passwordProtected, 0);
}

TEST_F(Info, MissingFileLeavesTheRecordAlone) {
    PatchInfo info = Prefilled();
    EXPECT_EQ(ReadPatchInfo(dir.Path("missing.mdf").c_str(), &info), kInfoCantOpen);
    EXPECT_TRUE(Untouched(&info, sizeof info));
}

// On Linux a plain read-only open of a folder succeeds and only reading fails, so this result
// takes more than a successful open.
TEST_F(Info, FolderCannotBeOpened) {
    PatchInfo info = Prefilled();
    fs::create_directory(dir.Path("folder.mdf"));
    EXPECT_EQ(ReadPatchInfo(dir.Path("folder.mdf").c_str(), &info), kInfoCantOpen);
    EXPECT_TRUE(Untouched(&info, sizeof info));
}

TEST_F(Info, AllFourStringsInFileOrder) {
    // 255 is the largest length that one byte can store.
    const std::string owner(255, 'o'), one = "first text", two(255, '2');
    // With its terminator, 2047 characters fill infoText3 exactly. The different first and last
    // characters reveal a text that is shifted or loses its end.
    std::string three(2047, '3');
    three.front() = '<';
    three.back() = '>';
    PatchBuilder b(4);
    // CopyOld gives the patch one operation, a single block of 4 that covers the whole of "ABCD".
    b.Owner(owner).Info1(one).Info2(two).Info3(three).CopyOld();
    PatchInfo info = Prefilled();
    ASSERT_EQ(Read(b.Build(ToBytes("ABCD")).file, &info), kInfoRead);
    EXPECT_EQ(info.ownerName, owner);
    EXPECT_EQ(info.infoText1, one);  // filling version right before it changed nothing
    EXPECT_EQ(info.infoText2, two);
    EXPECT_EQ(info.infoText3, three);
    EXPECT_STREQ(info.version, "1.50");
}

TEST_F(Info, EmptyStringsGiveEmptyFields) {
    PatchBuilder b(4);
    b.CopyOld();
    PatchInfo info = Prefilled();
    ASSERT_EQ(Read(b.Build(ToBytes("ABCD")).file, &info), kInfoRead);
    // The record was full of 0xA5, so an empty text here means that a terminator was written even
    // for length 0.
    EXPECT_STREQ(info.ownerName, "");
    EXPECT_STREQ(info.infoText1, "");
    EXPECT_STREQ(info.infoText2, "");
    EXPECT_STREQ(info.infoText3, "");
}

// The stored lengths, not zero bytes, say where each string ends.
TEST_F(Info, ZeroByteInAStringShortensOnlyThatText) {
    PatchBuilder b(4);
    // The explicit count keeps the zero byte and "cd", which the constructor would drop otherwise.
    // Five bytes are stored, so the next text starts after "cd"; a reader that stopped at the zero
    // would find "cd" at the start of infoText1.
    b.Owner(std::string("ab\0cd", 5)).Info1("next").CopyOld();
    PatchInfo info = Prefilled();
    ASSERT_EQ(Read(b.Build(ToBytes("ABCD")).file, &info), kInfoRead);
    EXPECT_STREQ(info.ownerName, "ab");
    EXPECT_STREQ(info.infoText1, "next");
}

class LongInfoText3 : public Info, public ::testing::WithParamInterface<std::uint16_t> {};

// A length above what the field holds keeps 2047 bytes and the terminator.
TEST_P(LongInfoText3, IsCutToItsField) {
    // Needs at least one byte of padding between the two fields; without a gap the check further
    // down would look at nothing.
    static_assert(offsetof(PatchInfo, oldCrc) > offsetof(PatchInfo, infoText3) + sizeof(PatchInfo::infoText3),
                  "the bytes after infoText3 show a write past it");
    Bytes file = WorkedExampleBytes();
    // Drops the control stream and data. The two middle texts have length 0, so the bytes appended
    // below follow ownerName directly and are read as infoText3.
    file.resize(128 + 5);  // the header and ownerName
    PutLE(file, field::kInfoText3Length, GetParam(), 2);
    file.insert(file.end(), GetParam(), 'z');
    PatchInfo info = Prefilled();
    ASSERT_EQ(Read(file, &info), kInfoRead);
    // Building the string stops at the first zero, so a length of 2047 also proves where the
    // terminator is.
    EXPECT_EQ(std::string(info.infoText3), std::string(2047, 'z'));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    const std::size_t end = offsetof(PatchInfo, infoText3) + sizeof info.infoText3;
    // The padding must still hold 0xA5. oldCrc can't show an overrun by itself, because it could
    // be filled in afterwards.
    EXPECT_TRUE(Untouched(bytes + end, offsetof(PatchInfo, oldCrc) - end));
    EXPECT_STREQ(info.ownerName, "owner");
    EXPECT_EQ(info.oldCrc, 0x68DCB61Cu);
}

// From one byte more than the field can take with its terminator up to the largest 16-bit length.
INSTANTIATE_TEST_SUITE_P(Info, LongInfoText3, ::testing::Values(2048, 4096, 65535));

struct MagicCase {
    const char* name;
    // All four bytes count and need not end in zero, so this is copied with memcpy and isn't a C
    // string.
    const char magic[4];
    std::int16_t expected;
};
void PrintTo(const MagicCase& c, std::ostream* os) { *os << c.name; }

class InfoMagic : public Info, public ::testing::WithParamInterface<MagicCase> {};

TEST_P(InfoMagic, ComparedIgnoringCaseAsATerminatedText) {
    Bytes file = WorkedExampleBytes();
    std::memcpy(file.data(), GetParam().magic, 4);
    PatchInfo info = Prefilled();
    ASSERT_EQ(Read(file, &info), GetParam().expected);
    if (GetParam().expected == kInfoNotMdf) {
        // A refused magic must be noticed before anything is stored in the record.
        EXPECT_TRUE(Untouched(&info, sizeof info));
    } else {
        EXPECT_STREQ(info.ownerName, "owner");
        EXPECT_EQ(info.oldCrc, 0x68DCB61Cu);
    }
}

INSTANTIATE_TEST_SUITE_P(Info, InfoMagic,
                         ::testing::Values(MagicCase{"Upper", {'M', 'D', 'F', 0}, kInfoRead},
                                           MagicCase{"Lower", {'m', 'd', 'f', 0}, kInfoRead},
                                           MagicCase{"Mixed", {'m', 'D', 'f', 0}, kInfoRead},
                                           MagicCase{"NoTerminator", {'M', 'D', 'F', 'x'}, kInfoNotMdf},
                                           MagicCase{"SpaceForTerminator", {'M', 'D', 'F', ' '}, kInfoNotMdf},
                                           MagicCase{"WrongLetter", {'M', 'D', 'E', 0}, kInfoNotMdf},
                                           MagicCase{"ShortText", {'M', 'D', 0, 0}, kInfoNotMdf},
                                           MagicCase{"Empty", {0, 0, 0, 0}, kInfoNotMdf}),
                         [](const auto& info) { return std::string(info.param.name); });

struct VersionCase {
    const char* name;
    const char bytes[6];  // offsets 4 to 9: the version and the reserved byte after it
    // Can look like a valid version although the result is a mismatch, because the record keeps
    // just four characters.
    const char* expectedVersion;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class InfoVersion : public Info, public ::testing::WithParamInterface<VersionCase> {};

// Another version fills the numbers and the version cut to its field, and
// leaves every string field as it was.
TEST_P(InfoVersion, MismatchFillsNumbersOnly) {
    Bytes file = WorkedExampleBytes();
    std::memcpy(file.data() + 4, GetParam().bytes, 6);
    // The flag must come out as 1, not as the hash itself, and must be filled in even though the
    // version is refused.
    PutLE(file, field::kPasswordHash, 0x01020304, 4);
    PatchInfo info = Prefilled();
    ASSERT_EQ(Read(file, &info), kInfoVersionMismatch);
    EXPECT_STREQ(info.version, GetParam().expectedVersion);
    ExpectStringsUntouched(info);
    EXPECT_EQ(info.oldCrc, 0x68DCB61Cu);
    EXPECT_EQ(info.blockSize, 4);
    EXPECT_EQ(info.operationCount, 5u);
    EXPECT_EQ(info.passwordProtected, 1);
}

// In NoTerminatorInField the file says "1.500": the record shows "1.50", yet the version is
// refused, because the comparison includes the byte after the fourth character.
INSTANTIATE_TEST_SUITE_P(
    Info, InfoVersion,
    ::testing::Values(VersionCase{"Newer", {'1', '.', '5', '1', 0, 0}, "1.51"},
                      VersionCase{"Shorter", {'2', '.', '0', 0, 0, 0}, "2.0"},
                      VersionCase{"Empty", {0, 0, 0, 0, 0, 0}, ""},
                      VersionCase{"NoTerminatorInField", {'1', '.', '5', '0', '0', 0}, "1.50"},
                      VersionCase{"NoTerminatorInHeaderField", {'A', 'B', 'C', 'D', 'E', 'F'}, "ABCD"},
                      VersionCase{"WrongCharacter", {'1', ',', '5', '0', 0, 0}, "1,50"}),
    [](const auto& info) { return std::string(info.param.name); });

// The pair holds the stored hash and the flag expected for it.
class InfoPassword : public Info, public ::testing::WithParamInterface<std::pair<std::uint32_t, int>> {};

TEST_P(InfoPassword, ProtectedWhenHashIsNotZero) {
    Bytes file = WorkedExampleBytes();
    PutLE(file, field::kPasswordHash, GetParam().first, 4);
    PatchInfo info = Prefilled();
    ASSERT_EQ(Read(file, &info), kInfoRead);
    EXPECT_EQ(info.passwordProtected, GetParam().second);
}

// 0x10000 and 0x80000000 have zero low halves, so a flag derived from 16 bits of the hash would
// miss them.
INSTANTIATE_TEST_SUITE_P(Info, InfoPassword,
                         ::testing::Values(std::pair<std::uint32_t, int>{0, 0}, std::pair<std::uint32_t, int>{1, 1},
                                           std::pair<std::uint32_t, int>{0x10000, 1},
                                           std::pair<std::uint32_t, int>{0x80000000u, 1},
                                           std::pair<std::uint32_t, int>{0xFFFFFFFFu, 1}));

// ReadPatchInfo neither checks these numbers against the file nor uses them to find the texts, so
// ownerName still comes out right.
TEST_F(Info, SizesThatDoNotFitTheFileAreCopiedAsTheyAre) {
    Bytes file = WorkedExampleBytes();
    PutLE(file, field::kBlockSize, 0xFFFF, 2);
    PutLE(file, field::kNewSize, 0xFFFFFFFF, 4);
    PutLE(file, field::kControlLength, 0xFFFFFFFF, 4);
    PutLE(file, field::kOperationCount, 0xFFFFFFFF, 4);
    PutLE(file, field::kDataOffset, 0xFFFFFFFF, 4);
    PatchInfo info = Prefilled();
    ASSERT_EQ(Read(file, &info), kInfoRead);
    EXPECT_EQ(info.blockSize, 0xFFFF);
    EXPECT_EQ(info.operationCount, 0xFFFFFFFFu);
    EXPECT_STREQ(info.ownerName, "owner");
}

// Rows that expect kInfoNotMdf don't use the columns after expected, and kInfoVersionMismatch rows
// use only version and oldCrc.
struct TruncatedCase {
    const char* name;
    std::size_t length;
    std::int16_t expected;
    const char* version;
    const char* owner;
    const char* info1;
    const char* info3;
    std::uint32_t oldCrc;
};
void PrintTo(const TruncatedCase& c, std::ostream* os) { *os << c.name; }

class InfoTruncated : public Info, public ::testing::WithParamInterface<TruncatedCase> {};

// What the file does not hold reads as nothing: zero header bytes, texts cut
// where the file ends, the later texts empty.
TEST_P(InfoTruncated, ReadsWhatTheFileHolds) {
    const TruncatedCase& c = GetParam();
    PatchBuilder b(4);
    b.Owner("owner").Info1("info1").Info3("three").CopyOld();
    Bytes file = b.Build(ToBytes("ABCD")).file;
    // resize would lengthen a shorter file with zeros, and the case would no longer test a cut.
    ASSERT_LT(c.length, file.size());
    file.resize(c.length);
    PatchInfo info = Prefilled();
    ASSERT_EQ(Read(file, &info), c.expected);
    if (c.expected == kInfoNotMdf) {
        EXPECT_TRUE(Untouched(&info, sizeof info));
        return;
    }
    EXPECT_STREQ(info.version, c.version);
    EXPECT_EQ(info.oldCrc, c.oldCrc);
    if (c.expected == kInfoVersionMismatch) {
        ExpectStringsUntouched(info);
        return;
    }
    EXPECT_STREQ(info.ownerName, c.owner);
    EXPECT_STREQ(info.infoText1, c.info1);
    // The builder was given no second text, so this is empty at any length.
    EXPECT_STREQ(info.infoText2, "");
    EXPECT_STREQ(info.infoText3, c.info3);
}

constexpr std::uint32_t kAbcdCrc = 0xDB1720A5;  // CRC-32 of "ABCD"

// After the 128-byte header, owner ends at 133, info1 at 138 and three at 143. Length 136
// therefore leaves "inf" and 140 leaves "th". Length 13 holds two bytes of oldCrc, giving 0x20A5.
// At length 3 the missing fourth byte reads as the magic's terminator, so the file fails on its
// version instead; at length 8 the version gets its terminator in the same way and is accepted.
INSTANTIATE_TEST_SUITE_P(
    Info, InfoTruncated,
    ::testing::Values(TruncatedCase{"Empty", 0, kInfoNotMdf, "", "", "", "", 0},
                      TruncatedCase{"InsideMagic", 2, kInfoNotMdf, "", "", "", "", 0},
                      TruncatedCase{"BeforeMagicTerminator", 3, kInfoVersionMismatch, "", "", "", "", 0},
                      TruncatedCase{"InsideVersion", 6, kInfoVersionMismatch, "1.", "", "", "", 0},
                      TruncatedCase{"BeforeVersionTerminator", 8, kInfoRead, "1.50", "", "", "", 0},
                      TruncatedCase{"InsideOldCrc", 13, kInfoRead, "1.50", "", "", "", kAbcdCrc & 0xFFFFu},
                      TruncatedCase{"InsideHeader", 100, kInfoRead, "1.50", "", "", "", kAbcdCrc},
                      TruncatedCase{"AfterHeader", 128, kInfoRead, "1.50", "", "", "", kAbcdCrc},
                      TruncatedCase{"InsideOwnerName", 131, kInfoRead, "1.50", "own", "", "", kAbcdCrc},
                      TruncatedCase{"InsideInfoText1", 136, kInfoRead, "1.50", "owner", "inf", "", kAbcdCrc},
                      TruncatedCase{"InsideInfoText3", 140, kInfoRead, "1.50", "owner", "info1", "th", kAbcdCrc},
                      TruncatedCase{"BeforeControlStream", 143, kInfoRead, "1.50", "owner", "info1", "three",
                                    kAbcdCrc}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
