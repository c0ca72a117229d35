// make on files: the patch lands under its name only when it is right, with
// the right times and header strings; bad options and files lose nothing.
#include <filesystem>
#include <optional>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

#include "maker_internal.h"
#include "maker_test_util.h"

namespace engine = tavisto::engine;

namespace {

using namespace makertest;
using tavisto::maker::MadePatch;
using tavisto::maker::MakeOptions;
using tavisto::maker::MakePatch;
using tavisto::maker::MakePatchFile;
using tavisto::maker::MakeResult;
using tavisto::maker::PatchFields;

class MakeFile : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = RandomBytes(40000, 11);
        new_ = old_;
        new_[123] ^= 1;
        oldPath_ = dir_.Put("old.bin", old_);
        newPath_ = dir_.Put("new.bin", new_);
        patchPath_ = dir_.Path("out.mdf");
        ASSERT_TRUE(tavisto::runtime::SetFileTimes(newPath_.c_str(), 1111111111, 1222222222));
    }

    TempFolder dir_;
    Bytes old_, new_;
    std::string oldPath_, newPath_, patchPath_;
};

TEST_F(MakeFile, WritesAPatchTheEngineAppliesWithNewsTimes) {
    MakeOptions o;
    o.fields.ownerName = "Vendor";
    o.fields.infoText3 = std::string(2047, 'x');
    const MakeResult r = MakePatchFile(oldPath_.c_str(), newPath_.c_str(), patchPath_.c_str(), o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"old.bin", "new.bin", "out.mdf"}));

    engine::PatchInfo info;
    ASSERT_EQ(engine::ReadPatchInfo(patchPath_.c_str(), &info), engine::kInfoRead);
    EXPECT_STREQ(info.ownerName, "Vendor");
    EXPECT_EQ(std::string(info.infoText3), o.fields.infoText3);

    const std::string built = dir_.Path("built.bin");
    ASSERT_EQ(engine::ApplyPatch(patchPath_.c_str(), oldPath_.c_str(), built.c_str()), engine::kPatchOk);
    // Times before the contents: a read can move the access time.
    const auto times = enginetest::TimesOf(built);
    EXPECT_EQ(times.accessTime, 1111111111);
    EXPECT_EQ(times.modifyTime, 1222222222);
    EXPECT_TRUE(enginetest::ReadBytes(built) == new_);
}

TEST_F(MakeFile, TimesFromAnotherFile) {
    const std::string stamp = dir_.Put("stamp", Bytes{1});
    ASSERT_TRUE(tavisto::runtime::SetFileTimes(stamp.c_str(), 1300000000, 1400000000));
    MakeOptions o;
    o.timesFrom = stamp;
    ASSERT_TRUE(MakePatchFile(oldPath_.c_str(), newPath_.c_str(), patchPath_.c_str(), o).ok);
    const Bytes patch = enginetest::ReadBytes(patchPath_);
    EXPECT_EQ(mdftest::GetLE(patch, mdftest::field::kAccessTime, 4), 1300000000u);
    EXPECT_EQ(mdftest::GetLE(patch, mdftest::field::kModifyTime, 4), 1400000000u);
}

// Each refusal leaves an existing PATCH as it was and no temporary file.
TEST_F(MakeFile, RefusalsLoseNothing) {
    const Bytes previous = {'k', 'e', 'e', 'p'};
    struct Refusal {
        const char* what;
        MakeOptions options;
        std::string oldPath, patchPath;
        bool usage;
    };
    MakeOptions longOwner;
    longOwner.fields.ownerName = std::string(256, 'o');
    MakeOptions longInfo3;
    longInfo3.fields.infoText3 = std::string(2048, 'i');
    MakeOptions bigBlocks;
    bigBlocks.blockSize = 257;
    MakeOptions noTimes;
    noTimes.timesFrom = dir_.Path("missing");
    const Refusal refusals[] = {
        {"owner past 255 bytes", longOwner, oldPath_, patchPath_, true},
        {"info3 past 2047 bytes", longInfo3, oldPath_, patchPath_, true},
        {"block size 257", bigBlocks, oldPath_, patchPath_, true},
        {"PATCH is OLD", MakeOptions{}, oldPath_, oldPath_, true},
        {"OLD missing", MakeOptions{}, dir_.Path("nothing"), patchPath_, false},
        {"times from a missing file", noTimes, oldPath_, patchPath_, false},
    };
    for (const Refusal& f : refusals) {
        SCOPED_TRACE(f.what);
        ASSERT_TRUE(enginetest::WriteAll(patchPath_, previous));
        const MakeResult r = MakePatchFile(f.oldPath.c_str(), newPath_.c_str(), f.patchPath.c_str(), f.options);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.usageError, f.usage) << r.error;
        EXPECT_FALSE(r.error.empty());
        EXPECT_TRUE(enginetest::ReadBytes(patchPath_) == previous);
        EXPECT_TRUE(enginetest::ReadBytes(oldPath_) == old_);
        EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"old.bin", "new.bin", "out.mdf"}));
    }
}

// OLD and NEW are read side by side; a failure names the file as when one
// was read after the other, OLD first.
TEST_F(MakeFile, AReadFailureNamesTheFirstFile) {
    const std::string missing = dir_.Path("missing"), folder = dir_.Path("folder");
    std::filesystem::create_directory(folder);
    const struct {
        std::string oldPath, newPath, named;
    } cases[] = {
        {missing, newPath_, missing},
        {oldPath_, folder, folder},
        {missing, folder, missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oldPath + " " + c.newPath);
        const MakeResult r = MakePatchFile(c.oldPath.c_str(), c.newPath.c_str(), patchPath_.c_str(), MakeOptions{});
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.usageError);
        EXPECT_EQ(r.error.rfind("can't open " + c.named + ": ", 0), 0u) << r.error;
        EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"old.bin", "new.bin", "folder"}));
    }
}

#ifndef _WIN32
// Files this process writes stop at `bytes` while it lives (EFBIG, not a signal).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &before_);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, signal_);
    }
    bool ok() const { return ok_; }

private:
    rlimit before_{};
    void (*signal_)(int);
    bool ok_ = false;
};
#endif

// The proof runs beside the write. A patch that does not reproduce NEW, or a
// write that fails, leaves PATCH as it was and no temporary file; when both
// fail the proof's word is told, as when it ran first.
TEST_F(MakeFile, FailingProofOrWriteLosesNothing) {
    const MadePatch made = MakePatch(old_, new_, PatchFields{});
    ASSERT_TRUE(made.ok);
    Bytes damaged = made.patch;  // the last data byte, so NEW's CRC fails
    damaged.back() ^= 0x40;
    Bytes otherNew = new_;
    otherNew[30000] ^= 1;
    const MadePatch forOther = MakePatch(old_, otherNew, PatchFields{});  // sound, but not this NEW
    ASSERT_TRUE(forOther.ok);

    const std::string noFolder = dir_.Path("none") + "/out.mdf";
    const std::string proofFailed = "internal error: the patch does not reproduce NEW exactly";
    const std::string nothing = "; nothing was written";
    const struct Case {
        const char* what;
        const Bytes& patch;
        std::string patchPath;
        bool limitWrite;
        std::string begins, ends;
    } cases[] = {
        {"a damaged patch", damaged, patchPath_, false, proofFailed + " (newCrc: ", nothing},
        {"a patch for another NEW", forOther.patch, patchPath_, false, proofFailed + nothing, nothing},
        {"no folder for the temporary", made.patch, noFolder, false,
         "can't create a file beside " + noFolder + ": ", ""},
        {"no folder, and a damaged patch", damaged, noFolder, false, proofFailed + " (newCrc: ", nothing},
#ifndef _WIN32
        {"a write that fails", made.patch, patchPath_, true, "can't write " + patchPath_ + ".tmp-", ": File too large"},
        {"a write that fails, and a damaged patch", damaged, patchPath_, true, proofFailed + " (newCrc: ", nothing},
        {"a write that fails, and a patch for another NEW", forOther.patch, patchPath_, true, proofFailed + nothing,
         nothing},
#endif
    };
    const Bytes previous = {'k', 'e', 'e', 'p'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(enginetest::WriteAll(patchPath_, previous));
        std::string error, temporary;
        bool ok = true;
        {
#ifndef _WIN32
            std::optional<FileSizeLimit> limit;
            if (c.limitWrite) {
                ASSERT_TRUE(limit.emplace(64).ok());
            }
#endif
            ok = tavisto::maker::detail::ProveAndWrite(c.patch, old_, new_, c.patchPath.c_str(), &error, &temporary,
                                                       [](std::uint64_t, int, std::uint64_t) {});
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.rfind(c.begins, 0), 0u) << error;
        EXPECT_TRUE(error.size() >= c.ends.size() &&
                    error.compare(error.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
            << error;
        EXPECT_TRUE(temporary.empty());
        EXPECT_TRUE(enginetest::ReadBytes(patchPath_) == previous);
        EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"old.bin", "new.bin", "out.mdf"}));
    }

    // And the good patch, written the same way, takes its name.
    std::string error, temporary;
    ASSERT_TRUE(tavisto::maker::detail::ProveAndWrite(made.patch, old_, new_, patchPath_.c_str(), &error, &temporary,
                                                      [](std::uint64_t, int, std::uint64_t) {}))
        << error;
    EXPECT_EQ(temporary.rfind(patchPath_ + ".tmp-", 0), 0u) << temporary;
    EXPECT_TRUE(enginetest::ReadBytes(patchPath_) == made.patch);
    EXPECT_EQ(dir_.Listing(), (std::set<std::string>{"old.bin", "new.bin", "out.mdf"}));
}

// The maker's refusals speak of its own options, the way a caller names
// them in code; a command line maps them to its flags.
TEST_F(MakeFile, RefusalsNameTheMakersOptions) {
    const struct {
        std::string PatchFields::*field;
        std::size_t size;
        unsigned blockSize;
        const char* says;
    } cases[] = {
        {&PatchFields::ownerName, 256, 0, "ownerName is 256 bytes; at most 255 fit"},
        {&PatchFields::infoText2, 300, 0, "infoText2 is 300 bytes; at most 255 fit"},
        {&PatchFields::infoText3, 2048, 0, "infoText3 is 2048 bytes; at most 2047 fit"},
        {&PatchFields::infoText1, 255, 257, "blockSize must be 1 to 256, not 257"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        MakeOptions o;
        o.fields.*c.field = std::string(c.size, 'x');
        o.blockSize = c.blockSize;
        const MakeResult made = MakePatchFile(oldPath_.c_str(), newPath_.c_str(), patchPath_.c_str(), o);
        EXPECT_TRUE(made.usageError);
        EXPECT_EQ(made.error, c.says);
        const MadePatch built = MakePatch(old_, new_, o.fields, o.blockSize);
        EXPECT_FALSE(built.ok);
        EXPECT_EQ(built.error, c.says);
    }
}

}  // namespace

// The progress runs over the whole make: it starts at 0 before anything is
// read, moves through reading, encoding, proving and writing, and reaches
// its total only when PATCH has its name; it never falls back.
TEST(MakeProgress, EndsWhenPatchIsInPlace) {
    TempFolder dir;
    // Large enough for several pieces of reading and writing (16 MiB each).
    const Bytes old = RandomBytes(20u << 20, 3);
    Bytes changed = RandomBytes(20u << 20, 4);
    const std::string oldPath = dir.Put("old.bin", old), newPath = dir.Put("new.bin", changed);
    const std::string patchPath = dir.Path("out.mdf");
    struct Call {
        std::uint64_t done, total;
        bool patchThere;
    };
    std::vector<Call> calls;
    const MakeResult r = MakePatchFile(oldPath.c_str(), newPath.c_str(), patchPath.c_str(), MakeOptions{},
                                       [&](std::uint64_t done, std::uint64_t total) {
                                           calls.push_back({done, total, std::filesystem::exists(patchPath)});
                                       });
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_GT(calls.size(), 6u);
    EXPECT_EQ(calls.front().done, 0u);
    std::size_t beforeEncoding = 0, whileWriting = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].total, calls.front().total);
        if (i > 0) {
            EXPECT_GE(calls[i].done, calls[i - 1].done);
        }
        const bool last = i + 1 == calls.size();
        EXPECT_EQ(calls[i].done == calls[i].total, last) << i;
        EXPECT_EQ(calls[i].patchThere, last) << i;
        const double share = static_cast<double>(calls[i].done) / static_cast<double>(calls[i].total);
        beforeEncoding += share > 0 && share < 0.15;
        whileWriting += share > 0.8 && !last;
    }
    EXPECT_GT(beforeEncoding, 0u) << "reading shows no progress";
    EXPECT_GT(whileWriting, 0u) << "writing PATCH shows no progress";
}
