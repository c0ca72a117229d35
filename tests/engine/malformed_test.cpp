// Hostile and damaged patches: each gives a result, writes nothing but NEW,
// leaves OLD and the patch alone, allocates only what the file holds and
// closes every file it opened.
#include <algorithm>
#include <limits>
#include <thread>

#ifdef __linux__
#include <sys/stat.h>
#endif

#include "engine_test_util.h"

namespace {

using namespace enginetest;
using namespace tavisto::engine;

// Table-driven cases change a few bytes of a valid patch, cut it short or build another one, then
// run ApplyPatch on it in a fresh folder and compare the result and the files with those from
// before the call. This global takes the largest request seen by an allocator that the tests
// install in the engine, so a test zeroes it before it installs that allocator. On Linux, further
// tests count open descriptors around repeated calls and feed a patch through a named pipe. The
// fixture's TearDown resets the allocator, so a test that ends early doesn't pass it on to the
// next.
std::size_t g_largestRequest;
// Keeps the biggest single request, not the sum, and notes it before calling malloc, so a huge
// request shows up even when malloc refuses it.
void* RecordingAllocator(std::size_t size) {
    g_largestRequest = std::max(g_largestRequest, size);
    return std::malloc(size);
}

// Overwrites size bytes at offset with the low bytes of value, lowest first.
struct FieldEdit {
    std::size_t offset;
    std::uint32_t value;
    int size;
};

// No real length equals this value. Zero can't mean "don't cut" because TruncatedToNothing asks
// for an empty file.
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

// The last two members have defaults, so most rows stop after expected. Rows are filled by
// position: a new member goes at the end, or the rows must change with it.
struct MalformedCase {
    const char* name;
    std::vector<FieldEdit> edits;  // applied to the worked example
    std::size_t truncateTo;
    PatchResult expected;
    Bytes (*make)() = nullptr;  // another patch instead of the worked example
    Bytes expectedNew = {};     // checked when not empty
};
// GoogleTest finds this by argument-dependent lookup and prints the name in a failure instead of
// the bytes of the struct.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// SeekOld far past the end of an 8-byte OLD: reads there deliver zeros.
Bytes SeekPastOld() {
    PatchBuilder b(4);
    // Each SeekOld also copies a block from its offset, so the four operations give 16 bytes.
    // Offsets 100 and 0xFFFFFF give eight zeros, offset 6 gives G, H and two zeros, and CopyOld
    // carries on from offset 10 with four more zeros.
    b.SeekOld(100).SeekOld(0xFFFFFF).SeekOld(6).CopyOld();
    return b.Build(mdftest::WorkedExampleOld()).file;
}

class Malformed : public EngineTestP<MalformedCase> {};

TEST_P(Malformed, GivesAResultAndLosesNothing) {
    const MalformedCase& c = GetParam();
    Bytes patch = c.make != nullptr ? c.make() : mdftest::WorkedExamplePatch();
    for (const FieldEdit& e : c.edits) PutLE(patch, e.offset, e.value, e.size);
    if (c.truncateTo != kWhole) patch.resize(c.truncateTo);

    TempFolder dir;
    const std::string patchPath = dir.Put("patch.mdf", patch);
    const std::string oldPath = dir.Put("old.bin", mdftest::WorkedExampleOld());
    const std::string newPath = dir.Path("new.bin");
    const auto before = dir.Listing();
    g_largestRequest = 0;
    detail::SetControlAllocator(RecordingAllocator);

    EXPECT_EQ(ApplyPatch(patchPath.c_str(), oldPath.c_str(), newPath.c_str()), c.expected);

    EXPECT_FALSE(detail::EngineBusy());
    EXPECT_LE(g_largestRequest, std::max<std::size_t>(patch.size(), 1));
    auto after = dir.Listing();
    after.erase("new.bin");
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadBytes(oldPath), mdftest::WorkedExampleOld());
    EXPECT_EQ(ReadBytes(patchPath), patch);
    if (!c.expectedNew.empty()) {
        EXPECT_EQ(ReadBytes(newPath), c.expectedNew);
    }
}

// The cut lengths follow the layout of the worked example: header up to 128, owner name up to 133,
// control stream up to 138, data up to 144. So 130 leaves two letters of the name, 135 two control
// bytes and 140 two data bytes. The row names become test names and must be unique, made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Apply, Malformed,
    ::testing::Values(
        // blockSize 0 gives every operation length 0: NEW stays empty.
        MalformedCase{"BlockSizeZero", {{field::kBlockSize, 0, 2}}, kWhole, kPatchNewCorrupted},
        MalformedCase{"BlockSize257", {{field::kBlockSize, 257, 2}}, kWhole, kPatchNewCorrupted},
        MalformedCase{"BlockSize65535", {{field::kBlockSize, 65535, 2}}, kWhole, kPatchNewCorrupted},
        MalformedCase{"BlockSize65535AndHugeNewSize",
                      {{field::kBlockSize, 65535, 2}, {field::kNewSize, 0xFFFFFFFF, 4}}, kWhole,
                      kPatchNewCorrupted},
        // Only the bytes the file holds are read; the operations need the first five.
        MalformedCase{"ControlLengthHuge", {{field::kControlLength, 0xFFFFFFFF, 4}}, kWhole, kPatchOk},
        MalformedCase{"ControlLengthZero", {{field::kControlLength, 0, 4}}, kWhole, kPatchNewCorrupted},
        // The bits end inside the SeekOld offset: the build stops before that block.
        MalformedCase{"ControlLengthTooShort", {{field::kControlLength, 4, 4}}, kWhole, kPatchNewCorrupted, nullptr,
                      ToBytes("ABCDEXGY")},
        // Operations past newSize append nothing; the build ends when the bits do.
        MalformedCase{"OperationCountHuge", {{field::kOperationCount, 0xFFFFFFFF, 4}}, kWhole, kPatchOk},
        MalformedCase{"OperationCountAndControlLengthHuge",
                      {{field::kOperationCount, 0xFFFFFFFF, 4}, {field::kControlLength, 0xFFFFFFFF, 4}}, kWhole,
                      kPatchOk},
        MalformedCase{"OperationCountAndNewSizeHuge",
                      {{field::kOperationCount, 0xFFFFFFFF, 4}, {field::kNewSize, 0xFFFFFFFF, 4}}, kWhole,
                      kPatchNewCorrupted},
        MalformedCase{"OperationCountHugeBlockSizeZero",
                      {{field::kOperationCount, 0xFFFFFFFF, 4}, {field::kBlockSize, 0, 2}}, kWhole,
                      kPatchNewCorrupted},
        MalformedCase{"NewSizeHuge", {{field::kNewSize, 0xFFFFFFFF, 4}}, kWhole, kPatchNewCorrupted},
        MalformedCase{"NewSizeZero", {{field::kNewSize, 0, 4}}, kWhole, kPatchNewCorrupted},
        MalformedCase{"DataOffsetHuge", {{field::kDataOffset, 0xFFFFFFFF, 4}}, kWhole, kPatchNewCorrupted},
        MalformedCase{"DataOffsetZero", {{field::kDataOffset, 0, 4}}, kWhole, kPatchNewCorrupted},
        MalformedCase{"HeaderStringsPastTheEnd",
                      {{field::kOwnerNameLength, 255, 1}, {field::kInfoText3Length, 0xFFFF, 2}}, kWhole,
                      kPatchNewCorrupted},
        MalformedCase{"SeekOldPastTheEndOfOld", {}, kWhole, kPatchOk, SeekPastOld,
                      Bytes{0, 0, 0, 0, 0, 0, 0, 0, 'G', 'H', 0, 0, 0, 0, 0, 0}},
        MalformedCase{"TruncatedToNothing", {}, 0, kPatchInvalidMdf},
        MalformedCase{"TruncatedInsideMagic", {}, 2, kPatchInvalidMdf},
        MalformedCase{"TruncatedBeforeMagicTerminator", {}, 3, kPatchInvalidMdf},
        // Not "already patched": a missing newCrc is not the 0 that a missing NEW has.
        MalformedCase{"TruncatedAfterVersionText", {}, 8, kPatchInvalidMdf},
        MalformedCase{"TruncatedAfterNewCrc", {}, 40, kPatchInvalidMdf},
        MalformedCase{"TruncatedInsideHeader", {}, 64, kPatchInvalidMdf},
        MalformedCase{"TruncatedAfterHeader", {}, 128, kPatchNewCorrupted},
        MalformedCase{"TruncatedInsideOwnerName", {}, 130, kPatchNewCorrupted},
        MalformedCase{"TruncatedInsideControl", {}, 135, kPatchNewCorrupted},
        MalformedCase{"TruncatedInsideData", {}, 140, kPatchNewCorrupted},
        MalformedCase{"TruncatedLastByte", {}, 143, kPatchNewCorrupted}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef __linux__
// The iterator holds a descriptor of its own while it counts, so the number is one too high each
// time. Use it only to compare two calls.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

void* FailingAllocator(std::size_t) { return nullptr; }

// Every way out of ApplyPatch and ReadPatchInfo closes what it opened.
TEST_F(EngineTest, EveryReturnClosesItsFiles) {
    TempFolder dir;
    const Bytes good = mdftest::WorkedExamplePatch();
    auto variant = [&](const std::string& name, std::size_t offset, std::uint32_t value, int size) {
        Bytes p = good;
        PutLE(p, offset, value, size);
        return dir.Put(name, p);
    };
    const std::string patch = dir.Put("good.mdf", good);
    const std::string badMagic = variant("magic.mdf", 0, 'X', 1);
    const std::string badVersion = variant("version.mdf", 6, '6', 1);
    const std::string password = variant("password.mdf", field::kPasswordHash, 1, 4);
    const std::string badCrc = variant("crc.mdf", field::kNewCrc, 1, 4);
    const std::string old = dir.Put("old.bin", mdftest::WorkedExampleOld());
    const std::string wrongOld = dir.Put("wrong.bin", ToBytes("ABCDEFGX"));
    const std::string patched = dir.Put("patched.bin", mdftest::WorkedExampleNew());
    const std::string missing = dir.Path("missing");
    const std::string neu = dir.Path("new.bin");
    const std::string uncreatable = dir.Path("nofolder/new.bin");

    const std::size_t before = OpenDescriptors();
    const struct {
        const std::string &patch, &old, &neu;
        PatchResult expected;
    } applies[] = {
        {missing, old, neu, kPatchCantOpenMdf},       {badMagic, old, neu, kPatchInvalidMdf},
        {badVersion, old, neu, kPatchVersionMismatch}, {password, old, neu, kPatchWrongPassword},
        {patch, old, patched, kPatchAlreadyPatched},  {patch, missing, neu, kPatchCantOpenOld},
        {patch, wrongOld, neu, kPatchIncorrectOld},   {patch, old, old, kPatchSameFile},
        {patch, old, uncreatable, kPatchCantCreateNew}, {patch, old, neu, kPatchOk},
        {badCrc, old, neu, kPatchNewCorrupted},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& a : applies)
            ASSERT_EQ(ApplyPatch(a.patch.c_str(), a.old.c_str(), a.neu.c_str()), a.expected) << a.patch;
        fs::remove(neu);  // it holds the right bytes now
        detail::SetControlAllocator(FailingAllocator);
        ASSERT_EQ(ApplyPatch(patch.c_str(), old.c_str(), neu.c_str()), kPatchOutOfMemory);
        detail::SetControlAllocator(nullptr);
        PatchInfo info;
        ASSERT_EQ(ReadPatchInfo(missing.c_str(), &info), kInfoCantOpen);
        ASSERT_EQ(ReadPatchInfo(badMagic.c_str(), &info), kInfoNotMdf);
        ASSERT_EQ(ReadPatchInfo(badVersion.c_str(), &info), kInfoVersionMismatch);
        ASSERT_EQ(ReadPatchInfo(patch.c_str(), &info), kInfoRead);
        ASSERT_EQ(FileCrc32(patch.c_str()), mdftest::ReferenceCrc32(good));
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// A patch read through a pipe has no size to bound its control stream by: the
// buffer grows only with the bytes that arrive, whatever controlLength says.
TEST_F(EngineTest, PatchThroughAPipeAllocatesOnlyWhatArrives) {
    TempFolder dir;
    Bytes patch = mdftest::WorkedExamplePatch();
    PutLE(patch, field::kControlLength, 0xFFFFFFFF, 4);
    const std::string fifo = dir.Path("patch.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        out.write(reinterpret_cast<const char*>(patch.data()), static_cast<std::streamsize>(patch.size()));
    });
    const std::string old = dir.Put("old.bin", mdftest::WorkedExampleOld());
    g_largestRequest = 0;
    detail::SetControlAllocator(RecordingAllocator);
    const PatchResult r = ApplyPatch(fifo.c_str(), old.c_str(), dir.Path("new.bin").c_str());
    writer.join();
    detail::SetControlAllocator(nullptr);
    EXPECT_NE(r, kPatchOk);  // the data section cannot be sought to in a pipe
    EXPECT_NE(r, kPatchOutOfMemory);
    EXPECT_LE(g_largestRequest, std::size_t{1} << 20);
    EXPECT_FALSE(detail::EngineBusy());
}
#endif

}  // namespace
