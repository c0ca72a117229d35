// Every way out of the tool's commands and of the install procedure closes the
// files it opened: each command runs in this process, over good and bad
// inputs, and the count of open descriptors afterwards must be the count
// before. The exit code is checked too, so each row takes the path it names.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "install_procedure.h"
#include "mdf_builder.h"
#include "program_fixture.h"
#include "runtime/runtime.h"
#include "temp_folder.h"

namespace install = tavisto::install;

namespace {

namespace fs = std::filesystem;
using mdftest::Bytes;

// The listing opens a descriptor on the folder it reads and counts that one too. Both counts of a
// pair include it, so it cancels out when they are compared.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

class Descriptors : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.made());
        dir_ = folder_.root();
        const Bytes good = mdftest::WorkedExamplePatch();
        Put("good.mdf", good);
        Put("old", mdftest::WorkedExampleOld());
        Put("new", mdftest::WorkedExampleNew());
        Put("other", mdftest::ToBytes("something else entirely"));
        Put("Setup.exe", testsupport::ProgramNamed(install::kSetupProductName, install::kSetupInternalName));
        Bytes bad = good;
        bad[0] = 'X';
        Put("magic.mdf", bad);
        bad = good;
        bad[6] = '6';
        Put("version.mdf", bad);
        Put("short.mdf", Bytes(good.begin(), good.end() - 3));
        Put("header40.mdf", Bytes(good.begin(), good.begin() + 40));
        Put("header20.mdf", Bytes(good.begin(), good.begin() + 20));
        bad = good;
        mdftest::PutLE(bad, mdftest::field::kPasswordHash, 0x1234, 4);
        Put("password.mdf", bad);
        fs::create_directories(dir_ / "folder");
    }
    void Put(const std::string& name, const Bytes& b) { folder_.Put(name, b); }
    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    // One command line in this process; its exit code.
    int Run(std::vector<std::string> args) {
        const tavisto::cli::Command* command = tavisto::cli::FindCommand(args.at(0));
        // No row expects -1, so a misspelt command name fails its row and can't pass for a
        // refusal.
        if (command == nullptr) return -1;
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which is this call's own copy. The command
        // may write to them, but args must not grow or shrink from here on.
        for (std::string& a : args) argv.push_back(a.data());
        // Ends the array as main's argv ends; the count passed below leaves this entry out.
        argv.push_back(nullptr);
        const int code = command->run(static_cast<int>(args.size()), argv.data());
        std::fflush(stdout);
        return code;
    }

    // An install over a fresh program folder and target folder.
    void PrepareInstall(const Bytes& oldpatch, const Bytes& target) {
        // An install changes both folders, so every call starts them anew. Removing a folder that
        // isn't there yet is no error, which lets the first call work too.
        fs::remove_all(dir_ / "prog");
        fs::remove_all(dir_ / "tgt");
        fs::create_directories(dir_ / "prog");
        fs::create_directories(dir_ / "tgt");
        Put("prog/oldpatch.mdf", oldpatch);
        Put("prog/newpatch.mdf", mdftest::PatchBuilder(4).CopyOld().Build(mdftest::ToBytes("another")).file);
        Put("prog/notes.doc", mdftest::ToBytes("notes"));
        Put("tgt/app.exe", target);
    }

    testsupport::TempFolder folder_{"tavisto-fd-"};
    fs::path dir_;
};

struct Row {
    const char* what;
    std::vector<std::string> args;  // "@name" is a file of the fixture's folder
    int exit;
};

TEST_F(Descriptors, EveryCommandClosesItsFilesOnEveryPath) {
    fs::create_directories(dir_ / "side");
    for (const char* side : {"notes.doc", "names.lst", "default.map", "charset.map"})
        Put(std::string("side/") + side, mdftest::ToBytes(side));
    const auto bundle = [](const char* current, const char* sides, const char* out) {
        return std::vector<std::string>{"bundle", "--earlier-demo", "@old", "--current-demo", current, "--full",
                                        "@new", "--side-files", sides, "--setup", "@Setup.exe", "--out", out,
                                        "--zip", std::string(out) + ".zip"};
    };
    const std::vector<Row> rows = {
        {"apply: no patch", {"apply", "@missing.mdf", "@old", "@n"}, 2},
        {"apply: a folder as the patch", {"apply", "@folder", "@old", "@n"}, 2},
        {"apply: wrong magic", {"apply", "@magic.mdf", "@old", "@n"}, 3},
        {"apply: wrong version", {"apply", "@version.mdf", "@old", "@n"}, 4},
        {"apply: a password", {"apply", "@password.mdf", "@old", "@n"}, 12},
        // A header cut short is refused before the password and both checksums.
        {"apply: header cut before newCrc", {"apply", "@header20.mdf", "@old", "@n"}, 3},
        {"apply: header cut after newCrc", {"apply", "@header40.mdf", "@old", "@n"}, 3},
        {"apply: wrong OLD", {"apply", "@good.mdf", "@other", "@n"}, 6},
        {"apply: no OLD", {"apply", "@good.mdf", "@missing", "@n"}, 7},
        {"apply: NEW in a missing folder", {"apply", "@good.mdf", "@old", "@nofolder/n"}, 8},
        {"apply: NEW is OLD", {"apply", "@good.mdf", "@old", "@old"}, 10},
        {"apply: NEW already there", {"apply", "@good.mdf", "@old", "@new"}, 11},
        {"apply: data cut short", {"apply", "@short.mdf", "@old", "@n"}, 9},
        {"apply: NEW is the patch", {"apply", "@good.mdf", "@old", "@good.mdf"}, 64},
        {"apply: success", {"apply", "@good.mdf", "@old", "@n2"}, 0},
        {"info: no file", {"info", "@missing.mdf"}, 1},
        {"info: a folder", {"info", "@folder"}, 1},
        {"info: not MDF", {"info", "@magic.mdf"}, 1},
        {"info: other version", {"info", "@version.mdf", "--json"}, 1},
        {"info: header cut short", {"info", "@header40.mdf"}, 0},
        {"info: success", {"info", "@good.mdf", "--json"}, 0},
        {"check: no patch", {"check", "@missing.mdf"}, 1},
        {"check: no OLD", {"check", "@good.mdf", "@missing"}, 1},
        {"check: a folder", {"check", "@folder"}, 1},
        {"check: not sound", {"check", "@short.mdf", "@old"}, 1},
        {"check: wrong OLD", {"check", "@good.mdf", "@other", "--json"}, 1},
        {"check: sound", {"check", "@good.mdf", "@old"}, 0},
        {"crc: no file", {"crc", "@missing"}, 1},
        {"crc: success", {"crc", "@old", "@new"}, 0},
        {"make: no OLD", {"make", "@missing", "@new", "@p1"}, 1},
        {"make: no NEW", {"make", "@old", "@missing", "@p1"}, 1},
        {"make: PATCH in a missing folder", {"make", "@old", "@new", "@nofolder/p"}, 1},
        {"make: PATCH is OLD", {"make", "@old", "@new", "@old"}, 64},
        {"make: a folder as OLD", {"make", "@folder", "@new", "@p1"}, 1},
        {"make: success", {"make", "@old", "@new", "@p2"}, 0},
        {"bundle: a side file missing", bundle("@other", "@folder", "@b1"), 1},
        {"bundle: the demo builds the same", bundle("@old", "@side", "@b2"), 2},
        {"bundle: success", bundle("@other", "@side", "@b3"), 0},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args;
        for (const std::string& a : row.args) args.push_back(a[0] == '@' ? P(a.substr(1)) : a);
        const std::size_t before = OpenDescriptors();
        const int code = Run(args);
        EXPECT_EQ(code, row.exit) << row.what;
        EXPECT_EQ(OpenDescriptors(), before) << row.what;
    }
}

TEST_F(Descriptors, TheInstallProcedureClosesItsFilesOnEveryPath) {
    const Bytes old = mdftest::WorkedExampleOld(), good = mdftest::WorkedExamplePatch();
    Bytes magic = good, cut(good.begin(), good.end() - 3);
    magic[1] = 'x';
    struct InstallRow {
        const char* what;
        Bytes oldpatch, target;
        std::vector<std::string> extra;
        int exit;
    };
    const std::vector<InstallRow> rows = {
        {"no target", good, old, {"--target", "@tgt/missing.exe"}, 4},
        {"unusable patch", magic, old, {}, 1},
        {"wrong target", good, mdftest::ToBytes("unknown build"), {}, 2},
        {"the build fails", cut, old, {}, 3},
        {"the side files' folder is missing", good, old, {"--target-folder", "@nofolder"}, 3},
        {"a folder where the temporary file goes", good, old, {}, 3},
        {"another install holds the temporary file", good, old, {}, 8},
        {"the target is the temporary file", good, old, {"--target", "@tgt/__sfw.exe"}, 3},
        {"success", good, old, {}, 0},
    };
    for (const InstallRow& row : rows) {
        PrepareInstall(row.oldpatch, row.target);
        const std::string what = row.what;
        if (what == "the target is the temporary file") Put("tgt/__sfw.exe", old);
        if (what == "a folder where the temporary file goes") fs::create_directory(dir_ / "tgt" / "__sfw.exe");
        tavisto::runtime::HeldFile other;
        if (what == "another install holds the temporary file") {
            ASSERT_EQ(tavisto::runtime::HoldNewFile(P("tgt/__sfw.exe").c_str(), &other),
                      tavisto::runtime::HoldResult::kHeld);
        }
        std::vector<std::string> args = {"install", "--from", P("prog")};
        bool named = false;
        for (const std::string& a : row.extra) {
            args.push_back(a[0] == '@' ? P(a.substr(1)) : a);
            named = named || a == "--target";
        }
        if (!named) args.insert(args.end(), {"--target", P("tgt/app.exe")});
        const std::size_t before = OpenDescriptors();
        const int code = Run(args);
        EXPECT_EQ(code, row.exit) << row.what;
        EXPECT_EQ(OpenDescriptors(), before) << row.what;
        if (row.exit != 0) {
            EXPECT_TRUE(fs::exists(dir_ / "prog" / "oldpatch.mdf")) << row.what;
        }
    }
}

// The side files' folder on another file system than the target: NEW is
// built beside the target all the same, which can fail (a folder in its
// way). Nothing may stay open either way.
TEST_F(Descriptors, AnInstallAcrossFileSystemsClosesItsFiles) {
    struct stat here {}, shm {};
    if (::stat(dir_.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "needs /dev/shm on another file system than " << dir_;
    std::string pattern = "/dev/shm/tavisto-fd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "a folder where NEW goes" : "NEW built");
        PrepareInstall(mdftest::WorkedExamplePatch(), mdftest::WorkedExampleOld());
        if (blocked) fs::create_directory(dir_ / "tgt" / "__sfw.exe");
        const std::size_t before = OpenDescriptors();
        const int code =
            Run({"install", "--from", P("prog"), "--target", P("tgt/app.exe"), "--target-folder", pattern});
        EXPECT_EQ(code, blocked ? 3 : 0);
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_FALSE(fs::exists(fs::path(pattern) / "__sfw.exe"));
        EXPECT_EQ(fs::is_directory(dir_ / "tgt" / "__sfw.exe"), blocked);
    }
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
}

}  // namespace
