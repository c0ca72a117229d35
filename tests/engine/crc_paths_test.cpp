// The fast paths give exactly what the plain definitions give: every checksum
// method against a bitwise CRC-32 over many lengths, misalignments and start
// values, and the build against the builder's model of NEW for patches that
// cross the stream buffers' boundaries with every operation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "crc32.h"
#include "crc32_methods.h"
#include "mdf_builder.h"
#include "patch_engine.h"
#include "reference_crc32.h"
#include "temp_folder.h"
#include "test_files.h"
#include "random_bytes.h"

namespace {

using testsupport::RandomBytes;

using mdftest::Bytes;
namespace fs = std::filesystem;
using namespace tavisto::engine;
using detail::Crc32Method;

class Method : public ::testing::TestWithParam<Crc32Method> {
protected:
    void SetUp() override {
        if (!detail::Crc32MethodAvailable(GetParam())) GTEST_SKIP() << "this processor lacks the method";
    }
    std::uint32_t Crc(const std::uint8_t* p, std::size_t n, std::uint32_t crc) const {
        return detail::Crc32BufferWith(GetParam(), p, n, crc);
    }
};

TEST_P(Method, CheckValue) {
    const std::string digits = "123456789";
    EXPECT_EQ(Crc(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size(), 0), 0xCBF43926u);
    EXPECT_EQ(Crc(nullptr, 0, 0), 0u);
    EXPECT_EQ(Crc(nullptr, 0, 0x12345678u), 0x12345678u);
}

// Every length to a few hundred covers each tail of the 16- and 64-byte
// steps; every offset in 16 covers every misalignment of the loads.
TEST_P(Method, EqualsBitwiseForEveryLengthAndAlignment) {
    const Bytes data = RandomBytes(1024, 1);
    const std::uint32_t starts[] = {0u, 0xFFFFFFFFu, 0x9E3779B9u};
    for (std::size_t offset = 0; offset < 16; ++offset)
        for (std::size_t n = 0; n <= 600; ++n)
            for (std::uint32_t start : starts)
                ASSERT_EQ(Crc(data.data() + offset, n, start), testsupport::ReferenceCrc32(data.data() + offset, n, start))
                    << "offset " << offset << ", length " << n << ", start " << start;
}

TEST_P(Method, EqualsBitwiseForLongBuffers) {
    const Bytes data = RandomBytes((1u << 20) + 100, 2);
    for (std::size_t n : {std::size_t{4096}, std::size_t{65536 + 63}, std::size_t{1u << 20}, data.size() - 3})
        EXPECT_EQ(Crc(data.data() + 3, n, 0), testsupport::ReferenceCrc32(data.data() + 3, n, 0)) << n;
}

TEST_P(Method, ContinuesAcrossAnySplit) {
    const Bytes data = RandomBytes(300, 3);
    const std::uint32_t whole = testsupport::ReferenceCrc32(data.data(), data.size(), 0);
    for (std::size_t cut = 0; cut <= data.size(); ++cut)
        ASSERT_EQ(Crc(data.data() + cut, data.size() - cut, Crc(data.data(), cut, 0)), whole) << cut;
}

// Patterns where a wrong fold constant or a lost carry would show: all zeros,
// all ones, a single bit anywhere.
TEST_P(Method, SpecialPatterns) {
    for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        const Bytes data(777, fill);
        EXPECT_EQ(Crc(data.data(), data.size(), 0), testsupport::ReferenceCrc32(data.data(), data.size(), 0)) << int{fill};
    }
    Bytes one(256, 0);
    for (std::size_t bit = 0; bit < one.size() * 8; bit += 13) {
        one.assign(one.size(), 0);
        one[bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_EQ(Crc(one.data(), one.size(), 0), testsupport::ReferenceCrc32(one.data(), one.size(), 0)) << bit;
    }
}

INSTANTIATE_TEST_SUITE_P(Crc32, Method, ::testing::Values(Crc32Method::kTables, Crc32Method::kClmul),
                         [](const auto& info) { return info.param == Crc32Method::kTables ? "Tables" : "Clmul"; });

TEST(Crc32, BufferUsesAMethodThatGivesTheStandardValue) {
    const Bytes data = RandomBytes(5000, 4);
    EXPECT_EQ(Crc32Buffer(data.data(), data.size(), 0), testsupport::ReferenceCrc32(data.data(), data.size(), 0));
}

// A fresh folder of its own for each test, even when several copies of this
// program run at once (two build trees tested side by side).
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.made()); }

    std::string Path(const std::string& name) const { return folder_.Path(name); }
    void Write(const std::string& name, const Bytes& bytes) const { folder_.Put(name, bytes); }
    Bytes Read(const std::string& name) const { return testsupport::ReadBytes(Path(name)); }

private:
    testsupport::TempFolder folder_{"tavisto_fast_paths_"};
};

class FileChunks : public TempFolder, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FileChunks, FileEqualsBitwise) {
    const Bytes data = RandomBytes(GetParam(), static_cast<unsigned>(GetParam()));
    Write("f.bin", data);
    EXPECT_EQ(FileCrc32(Path("f.bin").c_str()), testsupport::ReferenceCrc32(data.data(), data.size(), 0));
}

INSTANTIATE_TEST_SUITE_P(Crc32, FileChunks,
                         ::testing::Values(1, 63, 64, 65, (256u << 10) - 1, 256u << 10, (256u << 10) + 1,
                                           (3u << 18) + 17, (5u << 20) + 5));

// A threaded sum whose ranges can't all have their buffer falls back to one
// pass over the file. It must start at the first byte, although on Windows
// the ranges that did read have moved the file pointer their handle shares.
std::atomic<int> g_rangeBuffers{0};
unsigned char* SecondRangeBufferFails(std::size_t size) {
    return g_rangeBuffers.fetch_add(1) == 1 ? nullptr : new (std::nothrow) unsigned char[size];
}

TEST_F(TempFolder, ASumWhoseRangesLackABufferReadsTheWholeFileFromItsStart) {
    const Bytes data = RandomBytes(12u << 20, 12);
    Write("f.bin", data);
    const std::uint32_t expected = testsupport::ReferenceCrc32(data.data(), data.size(), 0);
    for (const unsigned ranges : {2u, 4u, 8u}) {
        SCOPED_TRACE(ranges);
        g_rangeBuffers = 0;
        detail::SetRangeBufferAllocator(&SecondRangeBufferFails);
        const std::uint32_t crc = detail::FileCrc32InRanges(Path("f.bin").c_str(), ranges);
        detail::SetRangeBufferAllocator(nullptr);
        EXPECT_GE(g_rangeBuffers.load(), 2) << "no range went without its buffer";
        EXPECT_EQ(crc, expected);
    }
}

// An open file is summed from its first byte, wherever it stands.
TEST_F(TempFolder, AnOpenFileIsSummedFromItsStartWhereverItsPositionIs) {
    for (const std::size_t size : {std::size_t{1000}, std::size_t{9u << 20}}) {
        SCOPED_TRACE(size);
        const Bytes data = RandomBytes(size, 5);
        Write("f.bin", data);
        std::FILE* f = std::fopen(Path("f.bin").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, static_cast<long>(size / 2), SEEK_SET), 0);
        EXPECT_EQ(OpenFileCrc32(f), testsupport::ReferenceCrc32(data.data(), data.size(), 0));
        std::fclose(f);
    }
}

// A long patch mixing every operation, with jumps back and forth, whose NEW
// spans several of the build's stream buffers and whose blocks and
// control bits fall across their boundaries at every offset.
struct Mix {
    const char* name;
    std::uint16_t blockSize;
    std::uint32_t blocks;
    std::uint32_t oldSize;
    unsigned seed;
};

void PrintTo(const Mix& m, std::ostream* os) { *os << m.name; }

class MixedPatch : public TempFolder, public ::testing::WithParamInterface<Mix> {};

TEST_P(MixedPatch, BuildsExactlyTheModelledNew) {
    const Mix& m = GetParam();
    const Bytes old = RandomBytes(m.oldSize, m.seed);
    std::mt19937 gen(m.seed + 1);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(gen() % n); };
    auto bytes = [&](std::size_t n) {
        Bytes v(n);
        for (auto& x : v) x = static_cast<std::uint8_t>(gen());
        return v;
    };
    mdftest::PatchBuilder b(m.blockSize);
    std::uint32_t counts[4] = {};
    std::uint64_t oldPosition = 0;
    for (std::uint32_t i = 0; i < m.blocks; ++i) {
        const std::uint32_t pick = below(100);
        if (pick < 55 && oldPosition + m.blockSize <= old.size()) {
            b.CopyOld();
            oldPosition += m.blockSize;
            ++counts[0];
        } else if (pick < 75 && oldPosition + m.blockSize <= old.size()) {
            // All kept, all replaced, or a random mix.
            std::string keep(m.blockSize, '1');
            const std::uint32_t kind = below(4);
            for (char& c : keep) c = kind == 0 ? '1' : kind == 1 ? '0' : (below(3) == 0 ? '0' : '1');
            b.PatchOld(keep, bytes(m.blockSize));
            oldPosition += m.blockSize;
            ++counts[1];
        } else if (pick < 88) {
            // Anywhere in OLD, forward or back, the last block sometimes running past its end.
            oldPosition = below(static_cast<std::uint32_t>(old.size()));
            b.SeekOld(static_cast<std::uint32_t>(oldPosition));
            oldPosition += m.blockSize;
            ++counts[2];
        } else {
            b.CopyLiteral(bytes(m.blockSize));
            ++counts[3];
        }
    }
    for (std::uint32_t c : counts) ASSERT_GT(c, 0u) << "the mix lacks an operation";

    const mdftest::Built built = b.Build(old);
    ASSERT_GT(built.expectedNew.size(), std::size_t{1} << 20);
    Write("old.bin", old);
    Write("patch.mdf", built.file);
    EXPECT_EQ(ApplyPatch(Path("patch.mdf").c_str(), Path("old.bin").c_str(), Path("new.bin").c_str()), kPatchOk);
    const Bytes made = Read("new.bin");
    ASSERT_EQ(made.size(), built.expectedNew.size());
    EXPECT_TRUE(made == built.expectedNew) << "NEW differs from the model";
}

INSTANTIATE_TEST_SUITE_P(Apply, MixedPatch,
                         ::testing::Values(Mix{"Block256", 256, 9000, 3u << 20, 11},
                                           Mix{"Block255", 255, 9000, 3u << 20, 12},
                                           Mix{"Block1", 1, 1200000, 1u << 20, 13},
                                           Mix{"Block4093", 4093, 600, 5u << 20, 14}),
                         [](const auto& info) { return std::string(info.param.name); });

// The last operation a PatchOld whose bits end with the control stream: the
// word-wise bit reader must hand over to the careful one near the end.
class PatchAtTheEnd : public TempFolder, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(PatchAtTheEnd, BuildsExactlyTheModelledNew) {
    const std::uint16_t block = GetParam();
    const Bytes old = RandomBytes(std::size_t{block} * 40, block);
    std::mt19937 gen(block);
    mdftest::PatchBuilder b(block);
    for (int i = 0; i < 30; ++i) b.CopyOld();
    for (int i = 0; i < 3; ++i) {
        std::string keep(block, '1');
        for (char& c : keep) c = gen() % 2 ? '1' : '0';
        b.PatchOld(keep, RandomBytes(block, gen()));
    }
    const mdftest::Built built = b.Build(old);
    Write("old.bin", old);
    Write("patch.mdf", built.file);
    EXPECT_EQ(ApplyPatch(Path("patch.mdf").c_str(), Path("old.bin").c_str(), Path("new.bin").c_str()), kPatchOk);
    EXPECT_TRUE(Read("new.bin") == built.expectedNew);
}

INSTANTIATE_TEST_SUITE_P(Apply, PatchAtTheEnd, ::testing::Values(1, 7, 63, 64, 65, 127, 200, 256));

// Long runs of CopyOld are copied together, but never past a callback: the
// callback still comes before operations 0, p, 2p, ... and NEW is the same.
int g_callbacks = 0;
void CountCallback() { ++g_callbacks; }

class CopyRunProgress : public TempFolder, public ::testing::WithParamInterface<std::int16_t> {
protected:
    void TearDown() override {
        SetProgressCallback(nullptr, 100);
        TempFolder::TearDown();
    }
};

TEST_P(CopyRunProgress, CallbackCountAndNewUnchanged) {
    const Bytes old = RandomBytes(64u << 10, 31);
    mdftest::PatchBuilder b(16);
    std::uint32_t operations = 0;
    for (std::uint32_t i = 0; i < 5000; ++i, ++operations) {
        if (i % 700 == 699)
            b.CopyLiteral(RandomBytes(16, i));
        else if (i % 1100 == 1099)
            b.SeekOld(i % 3 * 1000);
        else
            b.CopyOld();
    }
    const mdftest::Built built = b.Build(old);
    Write("old.bin", old);
    Write("patch.mdf", built.file);
    const std::int16_t period = GetParam();
    SetProgressCallback(&CountCallback, period);
    g_callbacks = 0;
    EXPECT_EQ(ApplyPatch(Path("patch.mdf").c_str(), Path("old.bin").c_str(), Path("new.bin").c_str()), kPatchOk);
    EXPECT_EQ(g_callbacks, static_cast<int>((operations + period - 1) / period));
    EXPECT_TRUE(Read("new.bin") == built.expectedNew);
}

INSTANTIATE_TEST_SUITE_P(Apply, CopyRunProgress, ::testing::Values(1, 2, 7, 63, 64, 65, 4095, 4096, 32767));

// Control bits that run out inside a patched block: the build stops before
// that block, and what came before reaches NEW unchanged.
TEST_F(TempFolder, BitsRunningOutInsideAPatchedBlockStopTheBuildBeforeIt) {
    const Bytes old = RandomBytes(3u << 20, 21);
    mdftest::PatchBuilder b(256);
    const std::uint32_t before = 3000;  // about 750 KiB of copies and literals
    for (std::uint32_t i = 0; i < before; ++i) {
        if (i % 7 == 3)
            b.CopyLiteral(RandomBytes(256, i));
        else
            b.CopyOld();
    }
    b.PatchOld(std::string(256, '0'), RandomBytes(256, 99)).CopyOld();
    mdftest::Built built = b.Build(old);
    // The control stream ends 94 bits into the patched block's 256 bits.
    const std::size_t keptBits = 2 * before + 2 + 94;
    ASSERT_EQ(keptBits % 8, 0u);
    const std::size_t controlOffset = 128;  // no header strings
    const auto controlLength = static_cast<std::uint32_t>(keptBits / 8);
    mdftest::PutLE(built.file, mdftest::field::kControlLength, controlLength, 4);
    ASSERT_LT(controlOffset + controlLength, built.file.size());
    Write("old.bin", old);
    Write("patch.mdf", built.file);
    EXPECT_EQ(ApplyPatch(Path("patch.mdf").c_str(), Path("old.bin").c_str(), Path("new.bin").c_str()),
              kPatchNewCorrupted);
    const Bytes made = Read("new.bin");
    const Bytes expected(built.expectedNew.begin(), built.expectedNew.begin() + std::size_t{before} * 256);
    ASSERT_EQ(made.size(), expected.size());
    EXPECT_TRUE(made == expected);
}

}  // namespace
