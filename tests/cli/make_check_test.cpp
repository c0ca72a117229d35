// tavisto make and tavisto check as a vendor runs them: exit codes, what
// they print and the files they leave.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdf_builder.h"
#include "patch_engine.h"

namespace {

namespace fs = std::filesystem;
using mdftest::Bytes;

class MakeCheckCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tavisto-make-check-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Bytes old(30000);
        for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i * 7 + i / 255);
        Bytes neu = old;
        neu.insert(neu.begin() + 12345, {'n', 'e', 'w'});
        Write("old.bin", old);
        Write("new.bin", neu);
        new_ = neu;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const Bytes& bytes) const {
        std::ofstream f(dir_ / name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Read(const std::string& name) const {
        std::ifstream f(dir_ / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::string Text(const std::string& name) const {
        const Bytes b = Read(name);
        return std::string(b.begin(), b.end());
    }

    // Runs tavisto in the folder; its output lands in .out and .err.
    int Run(const std::vector<std::string>& args) const {
        std::string command = "cd '" + dir_.string() + "' && '" TAVISTO_EXE "'";
        for (const std::string& a : args) command += " '" + a + "'";
        command += " >.out 2>.err </dev/null";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

    fs::path dir_;
    Bytes new_;
};

TEST_F(MakeCheckCli, MakeWritesAPatchThatAppliesAndChecksSound) {
    ASSERT_EQ(Run({"make", "old.bin", "new.bin", "p.mdf", "--block-size=32", "--owner", "Vorlane Ltd",
                   "--info1", "one", "--info2=two", "--info3", "three"}),
              0)
        << Text(".err");
    EXPECT_NE(Text(".out").find("p.mdf: "), std::string::npos);
    EXPECT_NE(Text(".out").find("block size 32"), std::string::npos);
    EXPECT_EQ(Text(".err"), "");
    EXPECT_FALSE(fs::exists(dir_ / "p.mdf.tmp"));

    PatchInfo info;
    ASSERT_EQ(ReadPatchInfo(PathOf("p.mdf").c_str(), &info), kInfoRead);
    EXPECT_STREQ(info.ownerName, "Vorlane Ltd");
    EXPECT_STREQ(info.infoText1, "one");
    EXPECT_STREQ(info.infoText2, "two");
    EXPECT_STREQ(info.infoText3, "three");
    EXPECT_EQ(info.blockSize, 32);
    EXPECT_EQ(ApplyPatch(PathOf("p.mdf").c_str(), PathOf("old.bin").c_str(), PathOf("built.bin").c_str()), kPatchOk);
    EXPECT_TRUE(Read("built.bin") == new_);

    EXPECT_EQ(Run({"check", "p.mdf", "old.bin"}), 0);
    EXPECT_EQ(Text(".out").rfind("p.mdf: sound: ", 0), 0u) << Text(".out");
}

TEST_F(MakeCheckCli, MakeUsageErrorsExit64AndWriteNothing) {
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
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back().substr(0, 20));
        EXPECT_EQ(Run(args), 64);
        EXPECT_EQ(Text(".err").rfind("tavisto: ", 0), 0u) << Text(".err");
        EXPECT_FALSE(fs::exists(dir_ / "p.mdf"));
        EXPECT_FALSE(fs::exists(dir_ / "p.mdf.tmp"));
    }
}

TEST_F(MakeCheckCli, MakeFailureKeepsAnExistingPatch) {
    Write("p.mdf", {'o', 'l', 'd'});
    EXPECT_EQ(Run({"make", "missing.bin", "new.bin", "p.mdf"}), 1);
    EXPECT_NE(Text(".err").find("missing.bin"), std::string::npos);
    EXPECT_EQ(Text("p.mdf"), "old");
    EXPECT_FALSE(fs::exists(dir_ / "p.mdf.tmp"));
}

TEST_F(MakeCheckCli, CheckReportsProblemsByRuleAndAsJson) {
    Write("good.mdf", mdftest::WorkedExamplePatch());
    Write("example-old.bin", mdftest::WorkedExampleOld());
    EXPECT_EQ(Run({"check", "good.mdf"}), 0);
    EXPECT_EQ(Text(".out").rfind("good.mdf: sound: 5 operations", 0), 0u) << Text(".out");

    Bytes bad = mdftest::WorkedExamplePatch();
    mdftest::PutLE(bad, mdftest::field::kNewCrc, 0x1234, 4);
    Write("bad.mdf", bad);
    EXPECT_EQ(Run({"check", "bad.mdf"}), 0);  // only OLD shows a wrong newCrc
    EXPECT_EQ(Run({"check", "bad.mdf", "example-old.bin"}), 1);
    EXPECT_EQ(Text(".out").rfind("newCrc: ", 0), 0u) << Text(".out");
    EXPECT_NE(Text(".out").find("bad.mdf: not sound: 1 problem\n"), std::string::npos);

    EXPECT_EQ(Run({"check", "--json", "bad.mdf", "example-old.bin"}), 1);
    const std::string json = Text(".out");
    EXPECT_NE(json.find("\"sound\":false,\"problems\":[{\"rule\":\"newCrc\",\"message\":"), std::string::npos) << json;
    EXPECT_EQ(json.back(), '\n');
}

TEST_F(MakeCheckCli, CheckUsageAndUnreadableFiles) {
    EXPECT_EQ(Run({"check"}), 64);
    EXPECT_EQ(Run({"check", "a", "b", "c"}), 64);
    EXPECT_EQ(Run({"check", "--verbose", "a"}), 64);
    EXPECT_EQ(Run({"check", "missing.mdf"}), 1);
    EXPECT_NE(Text(".err").find("missing.mdf"), std::string::npos);
}

}  // namespace
