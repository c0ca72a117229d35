// Inputs of gigabytes, as sparse files that take no room on the disk: the
// commands that read them keep their memory independent of their size, and
// make refuses a NEW the format can't hold before it reads a byte.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdf_builder.h"
#include "tool_folder.h"

namespace {

namespace fs = std::filesystem;
using mdftest::Bytes;

constexpr std::uint64_t kTwoGiB = 2ull << 30;

// The most a command may hold for a 2 GiB input; sanitizers keep shadow
// memory and a quarantine of their own.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMaxKiB = 256 * 1024;
#else
constexpr long kMaxKiB = 64 * 1024;
#endif

class HugeInputs : public clitest::ToolFolder {
public:
    // `bytes` followed by zeros up to `size`, the zeros a hole.
    void WriteSparse(const std::string& name, const Bytes& bytes, std::uint64_t size) const {
        Write(name, bytes);
        fs::resize_file(dir_ / name, size);
    }

    struct Measured {
        int status;
        long maxKiB;
        std::string out, err;
    };
    Measured RunMeasured(const std::vector<std::string>& args, const std::string& input = "/dev/null") const {
        fs::create_directories(dir_ / "tmp");
        const pid_t pid = Start(args, input, -1, PathOf("tmp"));
        struct rusage usage {};
        const int status = Finish(pid, &usage);
        return {status, usage.ru_maxrss, ReadText(PathOf(".stdout")), ReadText(PathOf(".stderr"))};
    }
    bool TmpIsEmpty() const { return fs::is_empty(dir_ / "tmp"); }

    // A child started by posix_spawn counts the test process's own peak as
    // its start, so the measures mean something only in a small process:
    // ctest runs each test in one of its own.
    void SetUp() override {
        ToolFolder::SetUp();
        struct rusage self {};
        ::getrusage(RUSAGE_SELF, &self);
        if (self.ru_maxrss > kMaxKiB / 4)
            GTEST_SKIP() << "this process already peaked at " << self.ru_maxrss / 1024
                         << " MiB: run the test on its own (as ctest does)";
    }
};

// A patch of NEW = OLD, 2 GiB of zeros: OLD is read once, never held.
TEST_F(HugeInputs, CheckWithA2GiBOldStaysSmall) {
    const std::uint32_t crc = clitest::ZerosCrc(kTwoGiB);
    Write("p.mdf", mdftest::UnchangedPatch(kTwoGiB, crc));
    WriteSparse("old", {}, kTwoGiB);
    const Measured m = RunMeasured({"check", "p.mdf", "old"});
    EXPECT_EQ(m.status, 0) << m.out << m.err;
    EXPECT_LT(m.maxKiB, kMaxKiB);
}

// Blocks of one byte: the control stream (24 MiB here) is read a window at
// a time too, so the check holds next to nothing.
TEST_F(HugeInputs, CheckReadsALargeControlStreamInWindows) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own memory is larger than the bound";
#endif
    constexpr std::uint64_t kSize = 96u << 20;
    // Only the header is made here: a child started with posix_spawn counts
    // the test's own peak as its starting point.
    const Bytes header = mdftest::UnchangedPatchHeader(kSize, clitest::ZerosCrc(kSize), 1);
    WriteSparse("p.mdf", header, mdftest::GetLE(header, mdftest::field::kDataOffset, 4));
    WriteSparse("old", {}, kSize);
    const Measured m = RunMeasured({"check", "p.mdf", "old"});
    EXPECT_EQ(m.status, 0) << m.out << m.err;
    EXPECT_LT(m.maxKiB, 16 * 1024);
}

// A 2 GiB patch of literal bytes: its data section is streamed.
TEST_F(HugeInputs, CheckOfA2GiBPatchStaysSmall) {
    const std::uint64_t operations = kTwoGiB / 256, controlLength = operations / 4;
    Bytes head(128, 0);
    std::memcpy(head.data(), "MDF\0001.50", 9);
    mdftest::PutLE(head, mdftest::field::kNewCrc, clitest::ZerosCrc(kTwoGiB), 4);
    mdftest::PutLE(head, mdftest::field::kBlockSize, 256, 2);
    mdftest::PutLE(head, mdftest::field::kNewSize, kTwoGiB, 4);
    mdftest::PutLE(head, mdftest::field::kControlLength, controlLength, 4);
    mdftest::PutLE(head, mdftest::field::kOperationCount, operations, 4);
    mdftest::PutLE(head, mdftest::field::kDataOffset, 128 + controlLength, 4);
    head.resize(128 + controlLength, 0xFF);  // every operation CopyLiteral
    WriteSparse("p.mdf", head, 128 + controlLength + kTwoGiB);
    Write("old", {});  // oldCrc 0: the CRC-32 of no bytes
    const Measured m = RunMeasured({"check", "p.mdf", "old"});
    EXPECT_EQ(m.status, 0) << m.out << m.err;
    EXPECT_LT(m.maxKiB, kMaxKiB);
}

// info - reads the header and its strings, not the rest: a 2 GiB standard
// input costs neither memory nor a temporary file, and a pipe that stays
// open after the header is not waited for.
TEST_F(HugeInputs, InfoFromStandardInputReadsOnlyTheHeader) {
    Bytes patch = mdftest::WorkedExamplePatch();
    WriteSparse("p.mdf", patch, kTwoGiB);
    Measured m = RunMeasured({"info", "-"}, PathOf("p.mdf"));
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find("ownerName: owner\n"), std::string::npos) << m.out;
    EXPECT_LT(m.maxKiB, kMaxKiB);
    EXPECT_TRUE(TmpIsEmpty());

    ASSERT_EQ(::mkfifo(PathOf("feed").c_str(), 0600), 0);
    const int feed = ::open(PathOf("feed").c_str(), O_RDWR);  // held open: no end of input
    ASSERT_GE(feed, 0);
    ASSERT_EQ(::write(feed, patch.data(), patch.size()), static_cast<ssize_t>(patch.size()));
    m = RunMeasured({"info", "-"}, PathOf("feed"));
    ::close(feed);
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find("ownerName: owner\n"), std::string::npos) << m.out;
    EXPECT_TRUE(TmpIsEmpty());
}

// A NEW of exactly 4 GiB is one byte past what newSize holds: refused by its
// size, before it is read.
TEST_F(HugeInputs, MakeRefusesA4GiBNewBeforeReadingIt) {
    Write("small", mdftest::ToBytes("small"));
    WriteSparse("new4g", {}, 4ull << 30);
    const Measured m = RunMeasured({"make", "small", "new4g", "p.mdf"});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err, "tavisto: NEW new4g is 4294967296 bytes; an MDF patch describes at most 4294967295 "
                     "(nothing was read)\n");
    EXPECT_LT(m.maxKiB, kMaxKiB);
    EXPECT_FALSE(Exists("p.mdf"));
}

}  // namespace
