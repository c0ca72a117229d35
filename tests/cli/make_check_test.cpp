// tavisto make and tavisto check as a vendor runs them: exit codes, what
// they print and the files they leave.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdf_builder.h"
#include "patch_engine.h"
#include "tool_folder.h"

namespace engine = tavisto::engine;

namespace {

using clitest::Outcome;
using mdftest::Bytes;

// Runs the make and check commands as separate processes in a fresh folder and judges them by exit
// status, both output streams and the files left behind. SetUp lays down an OLD and a NEW, and
// tests name them by bare file name because Run starts the program inside that folder. Patches
// from make are read back through the engine or through check, while the rule tests feed check
// patches from the mdftest builder. Status 0 means success, 1 a failed run or an unsound patch,
// and 64 wrong usage.
class MakeCheckCli : public clitest::ToolFolder {
protected:
    void SetUp() override {
        // A fatal assertion leaves just the function it is in, so without this wrapper a failed
        // folder setup would go on to write files under an unset dir_.
        ASSERT_NO_FATAL_FAILURE(ToolFolder::SetUp());
        Bytes old(30000);
        // The i / 255 term keeps the bytes from repeating every 256: index 0 gives 0, but index
        // 256 gives 1792 + 1, whose low byte is 1.
        for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i * 7 + i / 255);
        Bytes neu = old;
        // Everything from offset 12345 on moves by three bytes, so no later block lines up with
        // OLD at its own offset. NEW is 30003 bytes, which with 32-byte blocks leaves a short last
        // block of 19.
        neu.insert(neu.begin() + 12345, {'n', 'e', 'w'});
        Write("old.bin", old);
        Write("new.bin", neu);
        new_ = neu;
    }

    // A file the make left beside PATCH under a temporary name.
    bool LeftOvers() const {
        // rfind with position 0 can match nowhere but at the start, which makes it a prefix test;
        // p.mdf itself doesn't match.
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            if (entry.path().filename().string().rfind("p.mdf.tmp", 0) == 0) return true;
        return false;
    }

    Bytes new_;
};

TEST_F(MakeCheckCli, MakeWritesAPatchThatAppliesAndChecksSound) {
    // The texts go to the program as they are, quotes and all.
    const Outcome made = Run({"make", "old.bin", "new.bin", "p.mdf", "--block-size=32", "--owner", "Vorlane's Ltd",
                              "--info1", "one", "--info2=two", "--info3", "three \"3\""});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("p.mdf: "), std::string::npos);
    EXPECT_NE(made.out.find("block size 32"), std::string::npos);
    EXPECT_EQ(made.err, "");
    EXPECT_FALSE(LeftOvers());

    engine::PatchInfo info;
    ASSERT_EQ(engine::ReadPatchInfo(PathOf("p.mdf").c_str(), &info), engine::kInfoRead);
    EXPECT_STREQ(info.ownerName, "Vorlane's Ltd");
    EXPECT_STREQ(info.infoText1, "one");
    EXPECT_STREQ(info.infoText2, "two");
    EXPECT_STREQ(info.infoText3, "three \"3\"");
    EXPECT_EQ(info.blockSize, 32);
    EXPECT_EQ(engine::ApplyPatch(PathOf("p.mdf").c_str(), PathOf("old.bin").c_str(), PathOf("built.bin").c_str()), engine::kPatchOk);
    EXPECT_TRUE(Read("built.bin") == new_);

    const Outcome checked = Run({"check", "p.mdf", "old.bin"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out.rfind("p.mdf: sound: ", 0), 0u) << checked.out;
}

// Past 16 MiB of OLD a jump can't land; make says so, and still makes the patch.
TEST_F(MakeCheckCli, MakeWarnsOfAnOldPastTheJumpLimit) {
    for (const std::size_t size : {std::size_t{1} << 24, (std::size_t{1} << 24) + 1}) {
        const Bytes big(size, 0x5A);
        Write("big_old.bin", big);
        Write("big_new.bin", big);
        // -v says more, and hides nothing.
        for (const char* flags : {"--force", "-fv"}) {
            const Outcome made = Run({"make", flags, "big_old.bin", "big_new.bin", "big.mdf", "--block-size", "256"});
            ASSERT_EQ(made.status, 0) << made.err;
            const bool warned = made.err.find("tavisto: warning: OLD is larger than 16 MiB") != std::string::npos;
            EXPECT_EQ(warned, size > (std::size_t{1} << 24)) << size << " bytes, " << flags << ": " << made.err;
            EXPECT_TRUE(Exists("big.mdf"));
        }
    }
}

TEST_F(MakeCheckCli, MakeUsageErrorsExit64AndWriteNothing) {
    // The rows cover missing and surplus paths, block sizes just outside 1 to 256, values that are
    // malformed, absent, empty or one character too long, and a patch path that equals OLD.
    const std::vector<std::vector<std::string>> cases = {
        {"make", "old.bin", "new.bin"},
        {"make", "old.bin", "new.bin", "p.mdf", "extra"},
        {"make", "old.bin", "new.bin", "p.mdf", "--block-size", "0"},
        {"make", "old.bin", "new.bin", "p.mdf", "--block-size=257"},
        {"make", "old.bin", "new.bin", "p.mdf", "--block-size", "16k"},
        {"make", "old.bin", "new.bin", "p.mdf", "--block-size"},
        {"make", "old.bin", "new.bin", "p.mdf", "--owner", std::string(256, 'o')},
        {"make", "old.bin", "new.bin", "p.mdf", "--info3", std::string(2048, 'i')},
        {"make", "old.bin", "new.bin", "p.mdf", "--times-from="},
        {"make", "old.bin", "new.bin", "p.mdf", "--password", "x"},
        {"make", "old.bin", "new.bin", "old.bin"},
    };
    // The cases share one folder, so a p.mdf left by one of them would fail the later ones too.
    for (const auto& args : cases) {
        // Cuts the label to 20 characters, since one argument is 2048 long.
        SCOPED_TRACE(args.back().substr(0, 20));
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 64);
        EXPECT_EQ(o.err.rfind("tavisto: ", 0), 0u) << o.err;
        EXPECT_FALSE(Exists("p.mdf"));
        EXPECT_FALSE(LeftOvers());
    }
}

TEST_F(MakeCheckCli, MakeFailureKeepsAnExistingPatch) {
    // Both files exist before the run: a failed make must keep the patch it was going to replace,
    // even under --force.
    Write("p.mdf", {'o', 'l', 'd'});
    Write("p.mdf.tmp", {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'});
    const Outcome o = Run({"make", "--force", "missing.bin", "new.bin", "p.mdf"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "tavisto: can't open missing.bin: No such file or directory\n");
    EXPECT_EQ(Read("p.mdf"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(Read("p.mdf.tmp"), (Bytes{'n', 'o', 't', ' ', 'o', 'u', 'r', 's'}));

    // A file that happens to have the old temporary name is not ours either.
    const Outcome made = Run({"make", "-f", "-q", "old.bin", "new.bin", "p.mdf"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "");  // -q: no summary
    EXPECT_EQ(Read("p.mdf.tmp"), (Bytes{'n', 'o', 't', ' ', 'o', 'u', 'r', 's'}));
    // Status 0 also shows that the three old bytes were replaced by a real patch.
    EXPECT_EQ(Run({"check", "p.mdf", "old.bin"}).status, 0);
}

TEST_F(MakeCheckCli, CheckReportsProblemsByRuleAndAsJson) {
    Write("good.mdf", mdftest::WorkedExamplePatch());
    Write("example-old.bin", mdftest::WorkedExampleOld());
    const Outcome good = Run({"check", "good.mdf"});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out.rfind("good.mdf: sound: 5 operations", 0), 0u) << good.out;

    Bytes bad = mdftest::WorkedExamplePatch();
    // Changes nothing but the recorded checksum of NEW, so the structure stays valid and the fault
    // shows up once NEW is worked out from OLD.
    mdftest::PutLE(bad, mdftest::field::kNewCrc, 0x1234, 4);
    Write("bad.mdf", bad);
    EXPECT_EQ(Run({"check", "bad.mdf"}).status, 0);  // only OLD shows a wrong newCrc
    const Outcome withOld = Run({"check", "bad.mdf", "example-old.bin"});
    EXPECT_EQ(withOld.status, 1);
    EXPECT_EQ(withOld.out.rfind("newCrc: the NEW produced from OLD has the CRC-32 8F453758; newCrc is 00001234\n", 0),
              0u)
        << withOld.out;
    // Same length as the right OLD with one letter changed, so the checksum has to tell them
    // apart.
    Write("other-old.bin", mdftest::ToBytes("ABCDEFGX"));
    EXPECT_EQ(Run({"check", "good.mdf", "other-old.bin"}).out.rfind("oldCrc: OLD's CRC-32 is ", 0), 0u);
    Write("not.mdf", mdftest::ToBytes(std::string(128, 'x')));
    EXPECT_EQ(Run({"check", "not.mdf"}).out.rfind("magic: the file begins with 78 78 78 78, not \"MDF\"", 0), 0u);
    // Searched for anywhere in the output, because the problem lines come before this summary.
    EXPECT_NE(withOld.out.find("bad.mdf: not sound: 1 problem\n"), std::string::npos);

    const Outcome json = Run({"check", "--json", "bad.mdf", "example-old.bin"});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("\"sound\":false,\"problems\":[{\"rule\":\"newCrc\",\"message\":"), std::string::npos)
        << json.out;
    // Calling back() on an empty string is undefined, so this has to stop the test first.
    ASSERT_FALSE(json.out.empty());
    EXPECT_EQ(json.out.back(), '\n');
    // Pins key order and value types: sizes are numbers, checksums are strings padded to eight hex
    // digits, so 0x1234 reads 00001234.
    EXPECT_EQ(json.out.rfind("{\"schema\":1,\"error\":null,\"fileSize\":144,\"oldGiven\":true,\"headerRead\":true,"
                             "\"blockSize\":4,\"newSize\":18,\"newCrc\":\"00001234\",\"oldCrc\":\"68DCB61C\",",
                             0),
              0u)
        << json.out;

    // A file that can't be read gives the same shape, with the reason.
    const Outcome missing = Run({"check", "--json", "missing.mdf"});
    EXPECT_EQ(missing.status, 1);
    // Compared whole, so a reader of the JSON finds the same keys on failure, with null for what
    // isn't known.
    EXPECT_EQ(missing.out,
              "{\"schema\":1,\"error\":\"can't open missing.mdf: No such file or directory\",\"fileSize\":null,"
              "\"oldGiven\":false,\"headerRead\":false,\"blockSize\":null,\"newSize\":null,\"newCrc\":null,"
              "\"oldCrc\":null,\"operationCount\":null,\"controlLength\":null,\"dataOffset\":null,"
              "\"passwordProtected\":null,\"operationsDecoded\":null,\"copyOld\":null,\"patchOld\":null,"
              "\"seekOld\":null,\"copyLiteral\":null,\"dataBytesUsed\":null,\"sound\":false,\"problems\":[]}\n");
}

// The system's reason comes with the name of the file that can't be read.
TEST_F(MakeCheckCli, MakeNamesWhyAnInputCannotBeRead) {
    Write("old.bin", mdftest::WorkedExampleOld());
    const Outcome o = Run({"make", "old.bin", "missing.bin", "p.mdf"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "tavisto: can't open missing.bin: No such file or directory\n");
    EXPECT_FALSE(Exists("p.mdf"));
}

TEST_F(MakeCheckCli, CheckUsageAndUnreadableFiles) {
    EXPECT_EQ(Run({"check"}).status, 64);
    EXPECT_EQ(Run({"check", "a", "b", "c"}).status, 64);
    EXPECT_EQ(Run({"check", "--frob", "a"}).status, 64);
    const Outcome o = Run({"check", "missing.mdf"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("missing.mdf"), std::string::npos);
}

}  // namespace
