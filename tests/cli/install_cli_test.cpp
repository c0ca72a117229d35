// tavisto install as an administrator runs it for a silent upgrade: exit
// codes, the installer's messages, the files it leaves, the progress line;
// and the text progress line itself, driven through the nine functions.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdf_builder.h"
#include "text_progress.h"
#include "tool_folder.h"

namespace {

namespace fs = std::filesystem;
using mdftest::Bytes;
using mdftest::ToBytes;

constexpr char kDone[] = "Installation of the full version is complete!\n";
constexpr char kTargetMissing[] = "tavisto: Original executable file cannot be located!\n";
constexpr char kPatchUnusable[] =
    "tavisto: Updating file cannot be found or is corrupt.\nContact Zandrel Ltd. for assistance\n";
constexpr char kWrongVersion[] =
    "tavisto: Original executable file was modified or is of wrong version.\nContact Zandrel Ltd. for assistance\n";
constexpr char kConvertFailed[] =
    "tavisto: Error occured while converting an executable file to the full version.\nContact Zandrel Ltd. for "
    "assistance\n";

// NEW from literal blocks only; the engine's own tests cover the other operations.
Bytes LiteralPatch(const Bytes& old, const Bytes& neu) {
    constexpr std::size_t kBlock = 64;
    mdftest::PatchBuilder b(kBlock);
    for (std::size_t at = 0; at < neu.size(); at += kBlock)
        b.CopyLiteral(Bytes(neu.begin() + at, neu.begin() + std::min(neu.size(), at + kBlock)));
    return b.Build(old).file;
}

Bytes Filled(std::size_t size, char first) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(first + i % 23);
    return b;
}
const Bytes kDemo = Filled(1000, 'a');
const Bytes kOlderDemo = Filled(900, 'A');
const Bytes kFull = Filled(1280, '0');  // 20 blocks: 7 progress calls, the line ends at 60 %

using clitest::Outcome;

class InstallCli : public clitest::ToolFolder {
public:
    void SetUp() override {
        ToolFolder::SetUp();
        fs::create_directories(dir_ / "program");
        fs::create_directories(dir_ / "product");
        Write("program/oldpatch.mdf", LiteralPatch(kDemo, kFull));
        Write("program/newpatch.mdf", LiteralPatch(kOlderDemo, kFull));
        Write("program/notes.doc", ToBytes("notes of the full build"));
        Write("product/vorlane.exe", kDemo);
    }

    // The command line of a plain run, with any further arguments.
    std::vector<std::string> Install(std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"install", "--target", PathOf("product/vorlane.exe"), "--from",
                                         PathOf("program")};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    void ExpectUntouched() const {
        EXPECT_EQ(Read("product/vorlane.exe"), kDemo);
        EXPECT_TRUE(Exists("program/oldpatch.mdf"));
        EXPECT_TRUE(Exists("program/newpatch.mdf"));
        EXPECT_FALSE(Exists("product/notes.doc"));
        EXPECT_FALSE(Exists("product/__sfw.exe"));
    }
};

TEST_F(InstallCli, UpgradesAndSaysSoOnStandardOutput) {
    const Outcome o = Run(Install());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kDone);
    EXPECT_EQ(o.err, "");  // no terminal, no bar
    EXPECT_EQ(Read("product/vorlane.exe"), kFull);
    EXPECT_EQ(Read("product/notes.doc"), ToBytes("notes of the full build"));
    EXPECT_FALSE(Exists("product/__sfw.exe"));
    EXPECT_FALSE(Exists("program/oldpatch.mdf"));
    EXPECT_FALSE(Exists("program/newpatch.mdf"));
}

TEST_F(InstallCli, EachResultHasItsExitCodeAndTheInstallersMessage) {
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(InstallCli&)> arrange;
        int status;
        const char* err;
    };
    const std::vector<Case> cases = {
        {"nothing at the target",
         [](InstallCli& t) {
             return std::vector<std::string>{"install", "--target=" + t.PathOf("product/missing.exe"),
                                             "--from=" + t.PathOf("program")};
         },
         4, kTargetMissing},
        {"a patch file missing",
         [](InstallCli& t) {
             fs::rename(t.dir_ / "program/newpatch.mdf", t.dir_ / "newpatch.mdf");
             return t.Install();
         },
         1, kPatchUnusable},
        {"the target fits neither patch",
         [](InstallCli& t) {
             t.Write("product/vorlane.exe", kFull);
             return t.Install();
         },
         2, kWrongVersion},
        {"the target folder can't hold the temporary file",
         [](InstallCli& t) { return t.Install({"--target-folder", t.PathOf("missing")}); }, 3, kConvertFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const Outcome o = Run(c.arrange(*this));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(Read("product/vorlane.exe"), c.status == 2 ? kFull : kDemo);
        EXPECT_FALSE(Exists("product/notes.doc"));
        EXPECT_FALSE(Exists("product/__sfw.exe"));
    }
}

TEST_F(InstallCli, ALeftOverTemporaryFails3AndIsGoneForTheNextRun) {
    Write("product/__sfw.exe", kFull);
    const Outcome first = Run(Install());
    EXPECT_EQ(first.status, 3);
    EXPECT_EQ(first.err, kConvertFailed);
    ExpectUntouched();
    EXPECT_EQ(Run(Install()).status, 0);
    EXPECT_EQ(Read("product/vorlane.exe"), kFull);
}

TEST_F(InstallCli, PatchFilesComeFromTheProgramsOwnFolderByDefault) {
    const fs::path program = dir_ / "program" / "tavisto";
    fs::copy_file(TAVISTO_EXE, program);
    const Outcome o = Run({"install", "--target", "product/vorlane.exe"}, nullptr, nullptr, program.string());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, kDone);
    EXPECT_EQ(Read("product/vorlane.exe"), kFull);
    EXPECT_EQ(Read("product/notes.doc"), ToBytes("notes of the full build"));  // "product/": the target's folder
}

TEST_F(InstallCli, TheTargetFolderOptionTakesTheTemporaryAndTheSideFiles) {
    fs::create_directories(dir_ / "side");
    const Outcome o = Run(Install({"--target-folder=side"}));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Read("product/vorlane.exe"), kFull);
    EXPECT_EQ(Read("side/notes.doc"), ToBytes("notes of the full build"));
    EXPECT_FALSE(Exists("product/notes.doc"));
    EXPECT_FALSE(Exists("side/__sfw.exe"));
}

TEST_F(InstallCli, DrawsTheProgressLineOnATerminal) {
    std::string shown;
    const Outcome o = RunOnTerminal(Install(), &shown);

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kDone);
    EXPECT_EQ(shown.rfind("\rInstalling... [----------------------------------------]   0%", 0), 0u) << shown;
    // Positions 0 to 6 on the range 0 to 10; the window is closed at 60 %.
    const std::string end = "\rInstalling... [########################----------------]  60%\r\n";
    ASSERT_GE(shown.size(), end.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - end.size()), end) << shown;
}

TEST_F(InstallCli, UsageErrorsExit64AndTouchNothing) {
    const std::string target = PathOf("product/vorlane.exe");
    const std::vector<std::vector<std::string>> cases = {
        {"install"},
        {"install", "--from", PathOf("program")},
        {"install", "--target"},
        {"install", "--target="},
        {"install", "--target", target, "--from="},
        {"install", "--target", target, "--target-folder", ""},
        {"install", "--target", target, "--target", target},
        {"install", "--target", target, "extra"},
        {"install", "--target", target, "--force"},
        {"install", "--target", target, "--"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 64);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("tavisto: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find("tavisto install --help"), std::string::npos) << o.err;
        ExpectUntouched();
    }
}

TEST_F(InstallCli, HelpDocumentsOptionsAndEveryExitCode) {
    const Outcome o = Run({"install", "--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, Run({"help", "install"}).out);
    for (const char* line : {"Usage: tavisto install --target PATH [options]\n", "\n  --target PATH ",
                             "\n  --target-folder DIR ", "\n  --from DIR ",
                             "\n  0   Installation of the full version is complete!\n",
                             "\n  1   Updating file cannot be found or is corrupt.",
                             "\n  2   Original executable file was modified or is of wrong version.",
                             "\n  3   Error occured while converting", "\n  4   Original executable file cannot be located!",
                             "\n  64  usage error"})
        EXPECT_NE(o.out.find(line), std::string::npos) << line;
    EXPECT_NE(Run({"--help"}).out.find("  install "), std::string::npos);
}

// --- the text progress line ------------------------------------------------------

// Drives the nine functions with the line going to a file; gives what was written.
class TextProgress : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = std::tmpfile();
        ASSERT_NE(file_, nullptr);
        tavisto::cli::SetTextProgressOutput(file_, true);
    }
    void TearDown() override {
        ProgressClose();
        tavisto::cli::SetTextProgressOutput(nullptr, false);
        std::fclose(file_);
    }
    std::string Written() {
        std::fflush(file_);
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
        return text;
    }
    void OpenAndShow() {
        ProgressOpen(nullptr);
        ProgressSetText("Copying");
        ProgressShow(nullptr);
    }
    // The percentage that the last drawing shows.
    std::string LastPercent() {
        const std::string text = Written();
        const std::size_t from = text.rfind("] ");
        return from == std::string::npos ? "" : text.substr(from + 2, 4);
    }
    std::FILE* file_ = nullptr;
};

TEST_F(TextProgress, WithoutAnOpenLineNothingHappens) {
    int flag = 7;
    ProgressSetTitle("t");
    ProgressSetText("t");
    ProgressShow(&flag);
    ProgressSetRange(0, 10);
    ProgressSetPos(5);
    ProgressPump();
    ProgressHide();
    ProgressClose();
    EXPECT_EQ(flag, 7);
    OpenAndShow();
    ProgressClose();
    const std::size_t afterOneRun = Written().size();
    ProgressSetPos(5);
    ProgressShow(&flag);
    ProgressHide();
    EXPECT_EQ(Written().size(), afterOneRun);
    EXPECT_EQ(flag, 7);
}

TEST_F(TextProgress, ShowDrawsTheLineAndClearsTheBoundFlag) {
    int flag = 1;
    ProgressOpen(nullptr);
    ProgressSetTitle("Tavisto Installer");
    ProgressSetText("Installing...");
    EXPECT_EQ(Written(), "");  // hidden until shown
    ProgressShow(&flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(Written(), "\rInstalling... [----------------------------------------]   0%");
    flag = 1;
    ProgressShow(nullptr);  // keeps the binding
    EXPECT_EQ(flag, 0);
}

TEST_F(TextProgress, PercentagesAreClampedAndTruncated) {
    struct Case {
        std::int32_t low, high, position;
        const char* shown;
    };
    const Case cases[] = {
        {0, 10, 1, " 10%"},  {0, 10, -3, "  0%"},          {0, 10, 10, "100%"},      {0, 10, 11, "100%"},
        {0, 3, 1, " 33%"},   {0, 3, 2, " 66%"},            {10, 0, 5, " 50%"},       {10, 0, 0, "100%"},
        {5, 5, 7, "  0%"},   {INT32_MIN, INT32_MAX, 0, " 50%"}, {0, 10, 9, " 90%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high) + " at " + std::to_string(c.position));
        OpenAndShow();
        ProgressSetRange(c.low, c.high);
        ProgressSetPos(c.position);
        EXPECT_EQ(LastPercent(), c.shown);
        ProgressClose();
    }
}

TEST_F(TextProgress, RedrawsOnlyWhenThePercentageChanges) {
    OpenAndShow();
    ProgressSetRange(0, 1000);
    const std::size_t drawn = Written().size();
    ProgressSetPos(1);  // still 0 %
    ProgressSetPos(0);
    EXPECT_EQ(Written().size(), drawn);
    ProgressSetPos(10);
    ProgressSetPos(11);
    EXPECT_EQ(Written(), Written().substr(0, drawn) + "\rCopying [----------------------------------------]   1%");
}

TEST_F(TextProgress, HideAndCloseEndTheLineOnce) {
    OpenAndShow();
    ProgressHide();
    ProgressHide();
    ProgressClose();
    EXPECT_EQ(Written(), "\rCopying [----------------------------------------]   0%\n");

    OpenAndShow();
    ProgressSetText("Done");  // shorter: the rest of the line is blanked
    ProgressClose();
    ProgressClose();
    const std::string text = Written();
    const std::string tail = "\rDone [----------------------------------------]   0%   \n";
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(TextProgress, NothingIsWrittenWhereItIsNotDrawn) {
    tavisto::cli::SetTextProgressOutput(file_, false);
    OpenAndShow();
    ProgressSetRange(0, 10);
    ProgressSetPos(5);
    ProgressHide();
    ProgressClose();
    EXPECT_EQ(Written(), "");
}

}  // namespace
