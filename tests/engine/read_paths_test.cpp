// The checksum of a file read in ranges on several threads, the combination
// of per-range values it rests on, and OLD's stream as the build reads it:
// jumps, reading on, and the end of the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "crc32.h"
#include "crc32_methods.h"
#include "engine_test_util.h"
#include "runtime/runtime.h"
#include "streams.h"
#include "random_bytes.h"

namespace {

using testsupport::RandomBytes;

using enginetest::Bytes;
using enginetest::TempFolder;
using namespace tavisto::engine;

TEST(Crc32Combine, EqualsTheValueOfBothPiecesInOne) {
    const Bytes data = RandomBytes(200000, 5);
    for (std::size_t split : {0u, 1u, 3u, 64u, 4095u, 100000u, 199999u, 200000u}) {
        const std::uint32_t first = Crc32Buffer(data.data(), split, 0);
        const std::uint32_t second = Crc32Buffer(data.data() + split, data.size() - split, 0);
        EXPECT_EQ(detail::Crc32Combine(first, second, data.size() - split),
                  Crc32Buffer(data.data(), data.size(), 0))
            << "split at " << split;
    }
}

// Every number of ranges gives the one-pass value, also where there are more
// ranges than bytes and where a range ends inside a read chunk.
TEST(FileCrc32InRanges, EqualsOnePassForAnyNumberOfRanges) {
    TempFolder dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300001}, (std::size_t{5} << 20) + 5}) {
        const Bytes data = RandomBytes(size, static_cast<unsigned>(size));
        const std::string path = dir.Put("f.bin", data);
        const std::uint32_t expected = Crc32Buffer(data.data(), data.size(), 0);
        EXPECT_EQ(FileCrc32(path.c_str()), expected) << size << " bytes";
        for (unsigned ranges = 1; ranges <= 5; ++ranges)
            EXPECT_EQ(detail::FileCrc32InRanges(path.c_str(), ranges), expected)
                << size << " bytes in " << ranges << " ranges";
    }
    EXPECT_EQ(detail::FileCrc32InRanges(dir.Path("missing").c_str(), 3), 0u);
}

// Reads at jumps of every kind (inside the buffered bytes, just past them,
// far back, within a page read before, into the last bytes of the file, past
// its end) and long reads on, each compared with the file. Both streams the
// build reads through: OLD's and the data section's.
template <typename Stream>
void ReadAtJumps(const char* label, std::function<Stream(std::FILE*, std::int64_t)> open) {
    SCOPED_TRACE(label);
    TempFolder dir;
    const Bytes data = RandomBytes((1u << 20) + 777, 9);
    const std::string path = dir.Put("old.bin", data);
    const tavisto::runtime::File file = tavisto::runtime::OpenRead(path.c_str());
    ASSERT_TRUE(file);
    std::FILE* const f = file.get();
    std::setvbuf(f, nullptr, _IONBF, 0);
    {
        Stream in = open(f, static_cast<std::int64_t>(data.size()));
        ASSERT_TRUE(in.ok());
        struct Step {
            std::uint64_t at;  // UINT64_MAX: read on
            std::size_t length;
        };
        const std::uint64_t end = data.size();
        const Step steps[] = {{100, 50},        {UINT64_MAX, 20000},  {130, 10},        {16484, 1},
                              {UINT64_MAX, 700000}, {5, 16384},       {UINT64_MAX, 1},  {end - 10, 10},
                              {end - 3, 8},     {end + 5, 4},         {999, 300000},    {UINT64_MAX, 800000},
                              {40000, 7},       {500000, 6},          {40003, 30000},   {16383, 2},
                              {0, static_cast<std::size_t>(end)}};
        std::uint64_t position = 0;
        for (const Step& s : steps) {
            if (s.at != UINT64_MAX) {
                in.Seek(s.at);
                position = s.at;
            }
            Bytes got(s.length, 0xAA);
            const bool whole = in.Read(got.data(), got.size());
            EXPECT_EQ(whole, position + s.length <= end) << "at " << position;
            for (std::size_t k = 0; k < s.length; ++k) {
                const std::uint8_t want = position + k < end ? data[position + k] : 0;
                if (got[k] != want) {
                    ADD_FAILURE() << "byte " << position + k << " after a read of " << s.length;
                    break;
                }
            }
            position += s.length;
            EXPECT_EQ(in.position(), position);
        }
    }
}

TEST(BuildStreams, JumpsAndReadsOnGiveTheFileAndZerosPastItsEnd) {
    ReadAtJumps<detail::InputStream>(
        "data section", [](std::FILE* f, std::int64_t) { return detail::InputStream(f, 0); });
    ReadAtJumps<detail::OldStream>(
        "OLD", [](std::FILE* f, std::int64_t size) { return detail::OldStream(f, size); });
    // A cache of one page, as for an OLD whose size can't be told is not.
    ReadAtJumps<detail::OldStream>(
        "OLD in one page", [](std::FILE* f, std::int64_t) { return detail::OldStream(f, 1); });
}

// OLD held whole by its checksum's pass: the checksum FileCrc32 gives, and
// the file's bytes for the build, also where the file grew after its size
// was taken (the bytes past it counted and read when the build gets there).
TEST(BuildStreams, OldHeldWholeGivesItsChecksumAndItsBytes) {
    for (const std::int64_t grown : {0, 1, 20000}) {
        ReadAtJumps<detail::OldStream>("OLD held whole", [grown](std::FILE* f, std::int64_t size) {
            detail::OldStream old(f, size - grown);
            std::uint32_t crc = 0;
            EXPECT_TRUE(old.HoldWhole(&crc)) << grown << " bytes grown";
            EXPECT_EQ(crc, OpenFileCrc32(f)) << grown << " bytes grown";
            return old;
        });
    }
}

// Past the size held whole, or of a size that can't be told, OLD is left to
// the checksum's own pass and the build's reads.
TEST(BuildStreams, OldTooLargeOrOfUnknownSizeIsNotHeld) {
    TempFolder dir;
    const std::size_t size = detail::OldStream::kHoldWholeUpTo + 1;
    const std::string path = dir.Put("old.bin", RandomBytes(size, 4));
    const tavisto::runtime::File file = tavisto::runtime::OpenRead(path.c_str());
    ASSERT_TRUE(file);
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    for (const std::int64_t told : {static_cast<std::int64_t>(size), std::int64_t{-1}}) {
        detail::OldStream old(file.get(), told);
        std::uint32_t crc = 7;
        EXPECT_FALSE(old.HoldWhole(&crc)) << "size told " << told;
        EXPECT_EQ(crc, 7u);
    }
}

}  // namespace
