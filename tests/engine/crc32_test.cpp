#include <cstring>
#include <random>

#include "engine_test_util.h"
#include "reference_crc32.h"
#include "random_bytes.h"

namespace {

using testsupport::RandomBytes;

using enginetest::Bytes;
using testsupport::ReferenceCrc32;
using testsupport::ReferenceCrc32Update;
using namespace tavisto::engine;

// Models KeyHash one byte at a time. The index is XORed into the running value, so it also alters
// how later bytes fold in. For "ab", index 0 changes nothing and index 1 flips the lowest bit,
// giving the plain CRC-32 of "ab" XOR 1.
std::uint32_t ReferenceKeyHash(const std::string& s) {
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        h = ReferenceCrc32Update(static_cast<std::uint8_t>(s[i]), h) ^ static_cast<std::uint32_t>(i);
    return h;
}

struct KnownValue {
    // Also becomes the suffix of the generated test name, so it must be unique in the list and
    // hold only letters, digits and underscores.
    const char* name;
    const char* text;
    std::uint32_t (*function)(const char*);
    std::uint32_t value;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const KnownValue& c, std::ostream* os) { *os << c.name; }

class KnownChecksums : public ::testing::TestWithParam<KnownValue> {};

TEST_P(KnownChecksums, Match) {
    EXPECT_EQ(GetParam().function(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Crc32, KnownChecksums,
    ::testing::Values(KnownValue{"StringCrc32Empty", "", StringCrc32, 0x00000000u},
                      KnownValue{"StringCrc32Abc", "abc", StringCrc32, 0x352441C2u},
                      KnownValue{"StringCrc32Digits", "123456789", StringCrc32, 0xCBF43926u},
                      KnownValue{"KeyHashEmpty", "", KeyHash, 0x00000000u},
                      // One byte: index 0 mixes nothing in, so it is the plain CRC-32.
                      KnownValue{"KeyHashA", "a", KeyHash, 0xE8B7BE43u},
                      KnownValue{"KeyHashAbc", "abc", KeyHash, 0x42237156u}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Crc32, KeyHashMixesTheIndexAfterEachByte) {
    for (const char* text : {"ab", "123456789", "password", "The quick brown fox"})
        EXPECT_EQ(KeyHash(text), ReferenceKeyHash(text)) << text;
    // Two characters are the shortest input on which the two functions can differ.
    EXPECT_NE(KeyHash("ab"), StringCrc32("ab"));
}

TEST(Crc32, KeyByteOfAbcIsLowByteOfKeyHash) {
    EXPECT_EQ(KeyHash("abc") & 0xFFu, 0x56u);
    EXPECT_EQ(KeyHash("") & 0xFFu, 0x00u);
}

TEST(Crc32, HighBytesInStringsCountAsUnsigned) {
    // Four of these bytes are negative where char is signed. None is zero, so c_str() still
    // presents the whole string.
    const std::string s = "\xFF\x80\x7F\xC3\xA9";
    EXPECT_EQ(StringCrc32(s.c_str()), ReferenceCrc32(mdftest::ToBytes(s)));
    EXPECT_EQ(KeyHash(s.c_str()), ReferenceKeyHash(s));
}

// Entries of the standard table as published; every other entry is held to
// the definition through Crc32Update below.
TEST(Crc32, TableIsTheStandardOne) {
    EXPECT_EQ(Crc32TableEntry(0), 0x00000000u);
    EXPECT_EQ(Crc32TableEntry(1), 0x77073096u);
    EXPECT_EQ(Crc32TableEntry(128), 0xEDB88320u);
    EXPECT_EQ(Crc32TableEntry(255), 0x2D02EF8Du);
}

TEST(Crc32, UpdateUsesOnlyTheLowEightBits) {
    for (std::uint32_t start : {0u, 0xCBF43926u, 0xFFFFFFFFu}) {
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t expected = ReferenceCrc32Update(static_cast<std::uint8_t>(b), start);
            ASSERT_EQ(Crc32Update(b, start), expected) << b;
            // A char widened with its sign, and stray high bits.
            ASSERT_EQ(Crc32Update(static_cast<signed char>(b), start), expected) << b;
            // Sets bits 8 to 30 and leaves the low eight alone, so the argument stays a
            // non-negative int.
            ASSERT_EQ(Crc32Update(b | 0x7FFFFF00, start), expected) << b;
        }
    }
}

TEST(Crc32, FoldingInTwoPiecesEqualsOneGo) {
    const char* text = "123456789";
    const std::size_t n = std::strlen(text);
    for (std::size_t split = 0; split <= n; ++split) {
        std::uint32_t crc = 0;
        for (std::size_t i = 0; i < split; ++i) crc = Crc32Update(text[i], crc);
        const std::uint32_t firstPiece = crc;
        for (std::size_t i = split; i < n; ++i) crc = Crc32Update(text[i], crc);
        EXPECT_EQ(crc, 0xCBF43926u) << "split at " << split;
        // At split 0 or n one piece is empty, and the buffer routine must then return its start
        // value unchanged.
        EXPECT_EQ(Crc32Buffer(text + split, n - split, Crc32Buffer(text, split, 0)), 0xCBF43926u)
            << "split at " << split;
        EXPECT_EQ(Crc32Buffer(text, split, 0), firstPiece);
    }
}

// The buffer routine folds several bytes per step; every length, alignment and
// start value must agree with folding byte by byte.
TEST(Crc32, BufferEqualsByteWiseUpdate) {
    // The furthest read ends at 15 + 4977 = 4992, inside the 5000 bytes.
    const Bytes data = RandomBytes(5000, 7);
    std::mt19937 gen(11);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 80; ++n) lengths.push_back(n);
    for (std::size_t n : {127u, 128u, 129u, 255u, 256u, 257u, 1023u, 1024u, 4095u, 4096u, 4977u})
        lengths.push_back(n);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t n : lengths) {
            // Offsets 0, 3, 6, 9, 12 and 15 start from 0, which enables the reference check below;
            // the others draw a start value from the seeded generator.
            const std::uint32_t start = offset % 3 == 0 ? 0u : static_cast<std::uint32_t>(gen());
            std::uint32_t expected = start;
            for (std::size_t i = 0; i < n; ++i) expected = Crc32Update(data[offset + i], expected);
            ASSERT_EQ(Crc32Buffer(data.data() + offset, n, start), expected)
                << "offset " << offset << " length " << n;
            if (start == 0) {
                const Bytes piece(data.begin() + offset, data.begin() + offset + n);
                // Ties the byte-wise result to the reference, so an error shared by both engine
                // routines would still show.
                ASSERT_EQ(expected, ReferenceCrc32(piece)) << "offset " << offset << " length " << n;
            }
        }
    }
}

class FileChecksum : public ::testing::Test {
protected:
    enginetest::TempFolder dir;
};

TEST_F(FileChecksum, EmptyAndMissingFilesAreZero) {
    EXPECT_EQ(FileCrc32(dir.Put("empty", {}).c_str()), 0u);
    EXPECT_EQ(FileCrc32(dir.Path("missing").c_str()), 0u);
}

TEST_F(FileChecksum, EqualsStringChecksumOfTheSameBytes) {
    for (const char* text : {"123456789", "abc", "a", "The quick brown fox"}) {
        const std::string path = dir.Put("f", mdftest::ToBytes(text));
        EXPECT_EQ(FileCrc32(path.c_str()), StringCrc32(text)) << text;
    }
}

TEST_F(FileChecksum, CountsZeroBytes) {
    const Bytes bytes = {'a', 'b', 0, 'c', 0};
    const std::string path = dir.Put("f", bytes);
    EXPECT_EQ(FileCrc32(path.c_str()), ReferenceCrc32(bytes));
    // The string routine stops at the first zero byte and would see only "ab", while the file has
    // five bytes.
    EXPECT_NE(FileCrc32(path.c_str()), StringCrc32("ab"));
}

// Larger than any read chunk, with an odd size, so chunk boundaries are crossed.
TEST_F(FileChecksum, LargeFileEqualsReference) {
    // 786432 + 4099 = 790531 bytes.
    const Bytes bytes = RandomBytes(3 * 256 * 1024 + 4099, 3);
    const std::string path = dir.Put("big", bytes);
    EXPECT_EQ(FileCrc32(path.c_str()), ReferenceCrc32(bytes));
}

}  // namespace
