// Runs the tavisto program in a temporary folder and checks its output, its
// exit status and the files it leaves.
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "header_text.h"
#include "json.h"
#include "mdf_builder.h"
#include "patch_engine.h"
#include "tavisto_version.h"
#include "tool_folder.h"

namespace engine = tavisto::engine;

namespace {

namespace fs = std::filesystem;
using mdftest::Bytes;
using mdftest::ToBytes;

// Eight digits and the terminating zero fill the nine bytes. Leading zeros are kept, as in
// 00000000 for an empty file.
std::string Hex8(std::uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
    return text;
}

// Overwrites the version at offset 4, after the four bytes that mark the format. Five bytes are
// copied, so `version` must be four characters and its terminating zero.
Bytes WithVersion(Bytes patch, const char* version) {
    std::copy(version, version + 5, patch.begin() + 4);
    return patch;
}

using clitest::Outcome;

class CliTest : public clitest::ToolFolder {};

// --- info -------------------------------------------------------------------

struct InfoCase {
    const char* name;
    std::optional<Bytes> patch;  // written as patch.mdf; none: no such file
    bool json;
    int status;
    // The whole of stdout, except in the TextEncodings cases, where it is only the beginning.
    std::string out;
    std::string err;
};

// Texts that would break a careless printer: a quote and a backslash, line breaks and a tab,
// control bytes, and bytes that aren't UTF-8.
Bytes HostileStringsPatch() {
    mdftest::PatchBuilder b(4);
    b.Owner("q\"b\\").Info1("line1\r\nx\ty").Info2(std::string("\x01\x7f\xe9\xff", 4)).Info3("plain").CopyOld();
    Bytes patch = b.Build(ToBytes("ABCD")).file;
    // Written into the finished patch. Any nonzero hash makes info report the patch as password
    // protected.
    mdftest::PutLE(patch, mdftest::field::kPasswordHash, 0x1234u, 4);
    return patch;
}

// Texts that are UTF-8 stay so; others are read as Windows-1252, its five
// undefined bytes as the C1 controls Windows makes of them.
Bytes TextEncodingsPatch() {
    mdftest::PatchBuilder b(4);
    // C3 opens a two-byte UTF-8 sequence, but 28 can't continue one, so the third text is read as
    // Windows-1252 and comes out as "Ã(".
    b.Owner("Gr\xc3\xbc\xc3\x9f Gott \xe2\x82\xac").Info1("M\xfcller \x80 \x81").Info2("\xc3\x28").CopyOld();
    return b.Build(ToBytes("ABCD")).file;
}

// Kept apart from the texts because a patch of another version still shows these numbers, but not
// its owner and info texts. Both dataOffset values used below are 128 more than the text and
// control bytes together: here 5 + 5 gives 138, and in the hostile patch 23 + 1 gives 152.
const std::string kWorkedNumbers =
    "oldCrc: 68DCB61C\n"
    "newCrc: 8F453758\n"
    "newSize: 18\n"
    "blockSize: 4\n"
    "operationCount: 5\n"
    "controlLength: 5\n"
    "dataOffset: 138\n"
    "accessTime: 2001-09-09T01:46:40Z (1000000000)\n"
    "modifyTime: 2001-09-09T01:46:40Z (1000000000)\n"
    "passwordProtected: no\n";

// Built from kWorkedNumbers when the program starts. Objects in one source file are initialized in
// the order they are defined, so this must stay below it, and the case table below both.
const std::string kWorkedText =
    "version: 1.50\n"
    "ownerName: owner\n"
    "infoText1: \n"
    "infoText2: \n"
    "infoText3: \n" +
    kWorkedNumbers;

// Ends with the closing brace and newline, so it can only be the tail of an expected object.
const std::string kWorkedJsonNumbers =
    "\"oldCrc\":\"68DCB61C\",\"newCrc\":\"8F453758\",\"newSize\":18,\"blockSize\":4,\"operationCount\":5,"
    "\"controlLength\":5,\"dataOffset\":138,\"accessTime\":1000000000,\"accessTimeUtc\":\"2001-09-09T01:46:40Z\","
    "\"modifyTime\":1000000000,\"modifyTimeUtc\":\"2001-09-09T01:46:40Z\",\"passwordProtected\":false}\n";

// The shape of every failure: all members, null where nothing was read.
std::string FailureJson(int result, const char* error) {
    // `error` goes in as it is, so it must be a text that needs no JSON escaping.
    return "{\"schema\":1,\"result\":" + std::to_string(result) + ",\"error\":\"" + error +
           "\",\"version\":null,\"ownerName\":null,\"infoText1\":null,\"infoText2\":null,\"infoText3\":null,"
           "\"oldCrc\":null,\"newCrc\":null,\"newSize\":null,\"blockSize\":null,\"operationCount\":null,"
           "\"controlLength\":null,\"dataOffset\":null,\"accessTime\":null,\"accessTimeUtc\":null,"
           "\"modifyTime\":null,\"modifyTimeUtc\":null,\"passwordProtected\":null}\n";
}

const InfoCase kInfoCases[] = {
    {"WorkedExampleText", mdftest::WorkedExamplePatch(), false, 0, kWorkedText, ""},
    {"WorkedExampleJson", mdftest::WorkedExamplePatch(), true, 0,
     "{\"schema\":1,\"result\":1,\"error\":null,\"version\":\"1.50\",\"ownerName\":\"owner\",\"infoText1\":\"\","
     "\"infoText2\":\"\",\"infoText3\":\"\"," +
         kWorkedJsonNumbers,
     ""},
    {"HostileStringsText", HostileStringsPatch(), false, 0,
     "version: 1.50\n"
     "ownerName: q\"b\\\n"
     "infoText1: line1\\r\\nx\\ty\n"
     "infoText2: \\x01\\x7F\xc3\xa9\xc3\xbf\n"
     "infoText3: plain\n"
     "oldCrc: DB1720A5\n"
     "newCrc: DB1720A5\n"
     "newSize: 4\n"
     "blockSize: 4\n"
     "operationCount: 1\n"
     "controlLength: 1\n"
     "dataOffset: 152\n"
     "accessTime: 2001-09-09T01:46:40Z (1000000000)\n"
     "modifyTime: 2001-09-09T01:46:40Z (1000000000)\n"
     "passwordProtected: yes\n",
     ""},
    {"HostileStringsJson", HostileStringsPatch(), true, 0,
     "{\"schema\":1,\"result\":1,\"error\":null,\"version\":\"1.50\",\"ownerName\":\"q\\\"b\\\\\","
     "\"infoText1\":\"line1\\r\\nx\\ty\",\"infoText2\":\"\\u0001\\u007f\xc3\xa9\xc3\xbf\",\"infoText3\":\"plain\","
     "\"oldCrc\":\"DB1720A5\",\"newCrc\":\"DB1720A5\",\"newSize\":4,\"blockSize\":4,\"operationCount\":1,"
     "\"controlLength\":1,\"dataOffset\":152,\"accessTime\":1000000000,\"accessTimeUtc\":\"2001-09-09T01:46:40Z\","
     "\"modifyTime\":1000000000,\"modifyTimeUtc\":\"2001-09-09T01:46:40Z\",\"passwordProtected\":true}\n",
     ""},
    {"TextEncodingsText", TextEncodingsPatch(), false, 0,
     "version: 1.50\n"
     "ownerName: Gr\xc3\xbc\xc3\x9f Gott \xe2\x82\xac\n"
     "infoText1: M\xc3\xbcller \xe2\x82\xac \\u0081\n"
     "infoText2: \xc3\x83(\n"
     "infoText3: \n"
     "oldCrc: DB1720A5\n",
     ""},
    {"TextEncodingsJson", TextEncodingsPatch(), true, 0,
     "{\"schema\":1,\"result\":1,\"error\":null,\"version\":\"1.50\","
     "\"ownerName\":\"Gr\xc3\xbc\xc3\x9f Gott \xe2\x82\xac\",\"infoText1\":\"M\xc3\xbcller \xe2\x82\xac \\u0081\","
     "\"infoText2\":\"\xc3\x83(\",\"infoText3\":\"\",\"oldCrc\":\"DB1720A5\",",
     ""},
    {"MissingText", std::nullopt, false, 1, "",
     "tavisto: Can't open MDF file!\ntavisto: opening patch.mdf: No such file or directory\n"},
    {"MissingJson", std::nullopt, true, 1, FailureJson(0, "Can't open MDF file!"),
     "tavisto: Can't open MDF file!\ntavisto: opening patch.mdf: No such file or directory\n"},
    {"NotMdfText", ToBytes("PK\3\4 certainly not a patch"), false, 1, "", "tavisto: Invalid MDF file!\n"},
    {"NotMdfJson", ToBytes("PK\3\4 certainly not a patch"), true, 1, FailureJson(-1, "Invalid MDF file!"),
     "tavisto: Invalid MDF file!\n"},
    {"VersionMismatchText", WithVersion(mdftest::WorkedExamplePatch(), "1.51"), false, 1,
     "version: 1.51\n" + kWorkedNumbers,
     "tavisto: MDF file version mismatch!\n"},
    {"VersionMismatchJson", WithVersion(mdftest::WorkedExamplePatch(), "1.51"), true, 1,
     "{\"schema\":1,\"result\":-2,\"error\":\"MDF file version mismatch!\",\"version\":\"1.51\",\"ownerName\":null,"
     "\"infoText1\":null,\"infoText2\":null,\"infoText3\":null," +
         kWorkedJsonNumbers,
     "tavisto: MDF file version mismatch!\n"},
};

TEST_F(CliTest, InfoPrintsTheHeaderOrSaysWhyNot) {
    for (const InfoCase& c : kInfoCases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The cases share one folder, so the last case's patch has to go, or the "Missing" cases
        // would read it. The error is ignored because the first case has nothing to remove.
        fs::remove(dir_ / "patch.mdf", ignored);
        if (c.patch) Write("patch.mdf", *c.patch);
        const Outcome o = c.json ? Run({"info", "patch.mdf", "--json"}) : Run({"info", "patch.mdf"});
        EXPECT_EQ(o.status, c.status);
        // The encoding cases look at the texts only.
        if (std::string(c.name).rfind("TextEncodings", 0) == 0)
            EXPECT_EQ(o.out.substr(0, c.out.size()), c.out);
        else
            EXPECT_EQ(o.out, c.out);
        // Compared in full, so a successful run must print nothing at all here.
        EXPECT_EQ(o.err, c.err);
    }
}

// --- apply ------------------------------------------------------------------

// As cp does: a new NEW takes OLD's mode less the umask, so an executable
// stays one; a NEW replaced with --force keeps its own.
TEST_F(CliTest, ApplyGivesNewTheModeOfOld) {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const struct {
        mode_t old;
        std::optional<mode_t> existingNew;
        mode_t expected;
    } cases[] = {
        {0755, std::nullopt, 0755 & ~mask},
        {0640, std::nullopt, 0640 & ~mask},
        {0755, 0600, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old);
        Write("patch.mdf", mdftest::WorkedExamplePatch());
        Write("old.bin", mdftest::WorkedExampleOld());
        ASSERT_EQ(::chmod(PathOf("old.bin").c_str(), c.old), 0);
        std::error_code ignored;
        fs::remove(dir_ / "new.bin", ignored);
        if (c.existingNew) {
            Write("new.bin", ToBytes("in the way"));
            ASSERT_EQ(::chmod(PathOf("new.bin").c_str(), *c.existingNew), 0);
        }
        const Outcome o = Run({"apply", "-f", "patch.mdf", "old.bin", "new.bin"});
        ASSERT_EQ(o.status, 0) << o.err;
        struct stat st {};
        ASSERT_EQ(::stat(PathOf("new.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
    }
}

TEST_F(CliTest, ApplyBuildsNewSilentlyWhenStderrIsNoTerminal) {
    Write("patch.mdf", mdftest::WorkedExamplePatch());
    Write("old.bin", mdftest::WorkedExampleOld());
    Write("new.bin", ToBytes("an older file in the way"));
    // new.bin already exists, so -f is given to allow replacing it.
    const Outcome o = Run({"apply", "-f", "patch.mdf", "old.bin", "new.bin"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Read("new.bin"), mdftest::WorkedExampleNew());
    EXPECT_EQ(Read("old.bin"), mdftest::WorkedExampleOld());
}

TEST_F(CliTest, ApplyDrawsAProgressBarOnATerminal) {
    Write("patch.mdf", mdftest::WorkedExamplePatch());
    Write("old.bin", mdftest::WorkedExampleOld());
    std::string shown;
    const Outcome o = RunOnTerminal({"apply", "patch.mdf", "old.bin", "new.bin"}, &shown);

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(Read("new.bin"), mdftest::WorkedExampleNew());
    // The bar has 40 places and must have been drawn empty at some point, not just at the end.
    EXPECT_NE(shown.find("\r[----------------------------------------]   0%"), std::string::npos) << shown;
    // The terminal turns the program's \n into \r\n.
    const std::string end = "\r[########################################] 100%\r\n";
    ASSERT_GE(shown.size(), end.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - end.size()), end) << shown;
}

// What must be found at NEW after a failed apply: no file, or the one that was there with its old
// content.
enum class NewAfter { kAbsent, kUnchanged };

struct ApplyFailure {
    const char* name;
    std::optional<Bytes> patch;  // none: no patch file
    std::optional<Bytes> old;    // none: no OLD file
    std::optional<Bytes> existingNew;
    const char* newName;
    int status;
    const char* message;
    NewAfter after;
    const char* cause = nullptr;  // the line after the message, when the system gave a reason
    bool oldIsFolder = false;     // a folder named old.bin in place of OLD
};

Bytes DamagedData() {
    Bytes p = mdftest::WorkedExamplePatch();
    // One bit changed in the last byte, which is patch data. Header and control part stay good, so
    // the fault shows only when NEW's checksum is compared.
    p.back() ^= 0x01;
    return p;
}
Bytes Protected() {
    Bytes p = mdftest::WorkedExamplePatch();
    // A nonzero password hash. The runs give no password, so the patch must be refused.
    mdftest::PutLE(p, mdftest::field::kPasswordHash, 0xCAFEu, 4);
    return p;
}

const ApplyFailure kApplyFailures[] = {
    {"PatchMissing", std::nullopt, mdftest::WorkedExampleOld(), std::nullopt, "new.bin", 2, "Can't open MDF file!",
     NewAfter::kAbsent, "opening patch.mdf: No such file or directory"},
    {"NotMdf", ToBytes("not a patch at all"), mdftest::WorkedExampleOld(), std::nullopt, "new.bin", 3,
     "Invalid MDF file!", NewAfter::kAbsent},
    {"VersionMismatch", WithVersion(mdftest::WorkedExamplePatch(), "1.49"), mdftest::WorkedExampleOld(),
     std::nullopt, "new.bin", 4, "MDF file version mismatch!", NewAfter::kAbsent},
    {"IncorrectOld", mdftest::WorkedExamplePatch(), ToBytes("ABCDEFGX"), ToBytes("keep me"), "new.bin", 6,
     "Incorrect OLD file!", NewAfter::kUnchanged,
     "checking old.bin: its CRC-32 756BA678 is not the patch's oldCrc 68DCB61C"},
    {"OldIsAlreadyNew", mdftest::WorkedExamplePatch(), mdftest::WorkedExampleNew(), std::nullopt, "new.bin", 6,
     "Incorrect OLD file!", NewAfter::kAbsent,
     "checking old.bin: its CRC-32 8F453758 is the patch's newCrc: OLD is already NEW"},
    {"OldIsAFolder", mdftest::WorkedExamplePatch(), std::nullopt, std::nullopt, "new.bin", 7,
     "Can't open OLD file!", NewAfter::kAbsent, "opening old.bin: Is a directory", true},
    {"OldMissing", mdftest::WorkedExamplePatch(), std::nullopt, std::nullopt, "new.bin", 7, "Can't open OLD file!",
     NewAfter::kAbsent, "opening old.bin: No such file or directory"},
    {"NewFolderMissing", mdftest::WorkedExamplePatch(), mdftest::WorkedExampleOld(), std::nullopt, "nodir/new.bin",
     8, "Can't create NEW file!", NewAfter::kAbsent, "creating nodir/new.bin: No such file or directory"},
    {"DamagedDataKeepsAnExistingNew", DamagedData(), mdftest::WorkedExampleOld(), ToBytes("keep me"), "new.bin", 9,
     "General failure: NEW file corrupted!", NewAfter::kUnchanged},
    {"DamagedDataRemovesNew", DamagedData(), mdftest::WorkedExampleOld(), std::nullopt, "new.bin", 9,
     "General failure: NEW file corrupted!", NewAfter::kAbsent},
    {"NewIsOld", mdftest::WorkedExamplePatch(), mdftest::WorkedExampleOld(), std::nullopt, "OLD.BIN", 10,
     "OLD and NEW can't be the same file!", NewAfter::kAbsent},
    {"AlreadyPatched", mdftest::WorkedExamplePatch(), ToBytes("not even OLD"), mdftest::WorkedExampleNew(),
     "new.bin", 11, "NEW file was already patched!", NewAfter::kUnchanged},
    {"PasswordProtected", Protected(), mdftest::WorkedExampleOld(), std::nullopt, "new.bin", 12, "Wrong password!",
     NewAfter::kAbsent},
};

TEST_F(CliTest, ApplyFailureExitsWithTheEngineResultAndLosesNothing) {
    for (const ApplyFailure& c : kApplyFailures) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.patch) Write("patch.mdf", *c.patch);
        if (c.old) Write("old.bin", *c.old);
        if (c.oldIsFolder) fs::create_directory(dir_ / "old.bin");
        if (c.existingNew) Write(c.newName, *c.existingNew);

        // --force: an existing NEW is to be replaced, so each fault shows.
        const Outcome o = Run({"apply", "--force", "patch.mdf", "old.bin", c.newName});
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, std::string("tavisto: ") + c.message + "\n" +
                             (c.cause != nullptr ? std::string("tavisto: ") + c.cause + "\n" : ""));
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_EQ(entry.path().filename().string().find(".tavisto-"), std::string::npos) << entry.path();
        if (c.patch) {
            EXPECT_EQ(Read("patch.mdf"), *c.patch);
        }
        if (c.old) {
            EXPECT_EQ(Read("old.bin"), *c.old);
        }
        if (c.after == NewAfter::kAbsent) {
            EXPECT_FALSE(Exists(c.newName));
        } else {
            EXPECT_EQ(Read(c.newName), *c.existingNew);
        }
    }
}

// --- usage errors -----------------------------------------------------------

struct UsageCase {
    std::vector<std::string> args;
    const char* message;  // the first line on stderr
};

const UsageCase kUsageCases[] = {
    {{}, "tavisto: no command given"},
    {{"frobnicate"}, "tavisto: unknown command 'frobnicate'"},
    {{"--frob"}, "tavisto: unknown option '--frob'"},
    {{"--version", "extra"}, "tavisto: --version takes no arguments"},
    {{"info"}, "tavisto: info expects one PATCH file"},
    {{"info", "patch.mdf", "other.mdf"}, "tavisto: info expects one PATCH file"},
    {{"info", "patch.mdf", "--frob"}, "tavisto: unknown option '--frob'"},
    {{"apply", "patch.mdf", "old.bin"}, "tavisto: apply expects PATCH, OLD and NEW"},
    {{"apply", "patch.mdf", "old.bin", "new.bin", "more.bin"}, "tavisto: apply expects PATCH, OLD and NEW"},
    {{"apply", "--json", "patch.mdf", "old.bin", "new.bin"}, "tavisto: unknown option '--json'"},
    {{"apply", "patch.mdf", "old.bin", "patch.mdf"}, "tavisto: NEW names the patch file itself"},
    {{"apply", "patch.mdf", "old.bin", "./patch.mdf"}, "tavisto: NEW names the patch file itself"},
    {{"crc"}, "tavisto: crc expects at least one FILE"},
    {{"help", "frobnicate"}, "tavisto: unknown command 'frobnicate'"},
    // Options with a value, read alike by make and install.
    {{"make", "old.bin", "new.bin", "p.mdf", "--frob=1"}, "tavisto: unknown option '--frob'"},
    {{"make", "old.bin", "new.bin", "p.mdf", "--owner"}, "tavisto: --owner needs a value"},
    {{"make", "old.bin", "new.bin", "p.mdf", "--times-from="}, "tavisto: --times-from needs a FILE"},
    {{"make", "old.bin", "new.bin", "p.mdf", "--block-size=x"},
     "tavisto: --block-size must be a number from 1 to 256, not 'x'"},
    {{"make", "--info1", "--owner", "old.bin"}, "tavisto: make expects OLD, NEW and PATCH"},
    // The maker's limits, told by the flag that gave the text.
    {{"make", "old.bin", "new.bin", "p.mdf", "--info2", std::string(256, 'i')},
     "tavisto: --info2 is 256 bytes; at most 255 fit"},
    {{"make", "old.bin", "new.bin", "p.mdf", "--info3", std::string(2048, 'i')},
     "tavisto: --info3 is 2048 bytes; at most 2047 fit"},
    {{"install", "--frob", "x"}, "tavisto: unknown option '--frob'; did you mean '--from'?"},
    // Mistyped names, each with the one it most likely meant.
    {{"instal", "--target", "x"}, "tavisto: unknown command 'instal'; did you mean 'install'?"},
    {{"aplpy", "p", "o", "n"}, "tavisto: unknown command 'aplpy'; did you mean 'apply'?"},
    {{"che", "p"}, "tavisto: unknown command 'che'; did you mean 'check'?"},
    {{"help", "bundel"}, "tavisto: unknown command 'bundel'; did you mean 'bundle'?"},
    {{"--verison"}, "tavisto: unknown option '--verison'; did you mean '--version'?"},
    {{"apply", "--forse", "patch.mdf", "old.bin", "new.bin"},
     "tavisto: unknown option '--forse'; did you mean '--force'?"},
    // Flags given together are each read; a stranger among them is named.
    {{"apply", "-qv", "patch.mdf", "old.bin", "new.bin"}, "tavisto: --quiet and --verbose can't be given together"},
    {{"apply", "-qx", "patch.mdf", "old.bin", "new.bin"}, "tavisto: unknown option '-x'"},
    {{"--help=x"}, "tavisto: --help takes no value"},
    {{"--version=1"}, "tavisto: --version takes no value"},
    {{"apply", "--help=x"}, "tavisto: --help takes no value"},
    {{"info", "-q", "--json", "patch.mdf"}, "tavisto: --json and --quiet can't be given together"},
    {{"install", "--target"}, "tavisto: --target needs a value"},
    {{"install", "--target="}, "tavisto: --target needs a value"},
    {{"install", "--from=x", "--from", "y"}, "tavisto: --from is given twice"},
    {{"install", "--target", "a", "--", "b"}, "tavisto: install takes no operands"},
    {{"apply", "-q", "--verbose", "patch.mdf", "old.bin", "new.bin"},
     "tavisto: --quiet and --verbose can't be given together"},
    {{"apply", "--force=yes", "patch.mdf", "old.bin", "new.bin"}, "tavisto: --force takes no value"},
    {{"apply", "patch.mdf", "-", "new.bin"}, "tavisto: OLD can't be standard input"},
    {{"make", "old.bin", "new.bin", "p.mdf", "--owner=a", "--owner", "b"}, "tavisto: --owner is given twice"},
    {{"check", "patch.mdf", "-"}, "tavisto: OLD can't be standard input"},
};

TEST_F(CliTest, UsageErrorsExit64AndTouchNothing) {
    Write("patch.mdf", mdftest::WorkedExamplePatch());
    Write("old.bin", mdftest::WorkedExampleOld());
    for (const UsageCase& c : kUsageCases) {
        // The cases have no names, so the arguments themselves mark a failure.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.status, 64);
        EXPECT_EQ(o.out, "");
        // Only the first line is fixed; a hint may follow it. Without a newline, substr takes the
        // whole text.
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.message);
        // Some cases name patch.mdf as NEW, so its content is compared and not just its presence.
        EXPECT_EQ(Read("patch.mdf"), mdftest::WorkedExamplePatch());
        EXPECT_FALSE(Exists("new.bin"));
    }
}

// --- crc --------------------------------------------------------------------

TEST_F(CliTest, CrcPrintsOneLinePerFile) {
    Bytes large(100000, 0);  // more than one read buffer, zero bytes included
    large.back() = 0xFF;
    Write("digits.txt", ToBytes("123456789"));
    Write("empty.bin", {});
    Write("large.bin", large);
    Write("-dash.bin", ToBytes("abc"));
    // After "--" a word with a leading dash is a file name and not an option.
    const Outcome o = Run({"crc", "digits.txt", "empty.bin", "large.bin", "--", "-dash.bin"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    // CBF43926 is the well-known check value of CRC-32 for these nine digits. An empty file gives
    // 0.
    EXPECT_EQ(o.out, "CBF43926  digits.txt\n"
                     "00000000  empty.bin\n" +
                         Hex8(mdftest::ReferenceCrc32(large)) + "  large.bin\n" +
                         "352441C2  -dash.bin\n");
}

// As md5sum writes them: a name that would break its line, or hold a
// backslash, is escaped and its line marked with a leading backslash.
TEST_F(CliTest, CrcEscapesNamesThatWouldBreakTheirLine) {
    const struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"a\nb", "\\352441C2  a\\nb\n"},
        {"c\\d", "\\352441C2  c\\\\d\n"},
        {"e\rf", "\\352441C2  e\\rf\n"},
        {"plain \"name\"", "352441C2  plain \"name\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.name, ToBytes("abc"));
        const Outcome o = Run({"crc", c.name});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.line);
    }
    const Outcome missing = Run({"crc", "gone\nforged"});
    EXPECT_EQ(missing.err, "tavisto: gone\\nforged: can't open the file: No such file or directory\n");
}

TEST_F(CliTest, CrcReportsFilesItCannotReadInsteadOfAChecksum) {
    Write("digits.txt", ToBytes("123456789"));
    Write("empty.bin", {});
    fs::create_directory(dir_ / "folder");
    // The files that can't be read stand between two good ones, so this also shows that the run
    // goes on after a failure. Any failure makes the status 1.
    const Outcome o = Run({"crc", "digits.txt", "missing.bin", "folder", "empty.bin"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "CBF43926  digits.txt\n00000000  empty.bin\n");
    EXPECT_EQ(o.err,
              "tavisto: missing.bin: can't open the file: No such file or directory\n"
              "tavisto: folder: can't open the file: Is a directory\n");
}

// "-": standard input for crc and for PATCH, standard output for NEW.
TEST_F(CliTest, ADashReadsStandardInputAndApplyWritesNewToStandardOutput) {
    Write("digits.txt", ToBytes("123456789"));
    // A real file named "-", to tell the two meanings apart: a plain "-" must not open it, while
    // "./-" must.
    Write("-", ToBytes("abc"));
    Write("patch.mdf", mdftest::WorkedExamplePatch());
    Write("old.bin", mdftest::WorkedExampleOld());

    Outcome o = RunWithInput("digits.txt", {"crc", "-", "./-"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "CBF43926  -\n352441C2  ./-\n");

    o = RunWithInput("patch.mdf", {"info", "-"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kWorkedText);
    o = RunWithInput("patch.mdf", {"check", "-", "old.bin"});
    EXPECT_EQ(o.status, 0);
    // Only the start is compared: the name shown is the dash as given, and the patch has 5
    // operations.
    EXPECT_EQ(o.out.rfind("-: sound: 5 operations", 0), 0u) << o.out;

    o = RunWithInput("patch.mdf", {"apply", "-", "old.bin", "new.bin"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Read("new.bin"), mdftest::WorkedExampleNew());

    o = Run({"apply", "patch.mdf", "old.bin", "-"});
    EXPECT_EQ(o.status, 0) << o.err;
    // Built from pointer and length, so zero bytes in NEW would not cut the expected output short.
    EXPECT_EQ(o.out, std::string(reinterpret_cast<const char*>(mdftest::WorkedExampleNew().data()),
                                 mdftest::WorkedExampleNew().size()));
    EXPECT_EQ(o.err, "");

    // A NEW that fails its check never reaches standard output.
    Write("damaged.mdf", DamagedData());
    o = Run({"apply", "damaged.mdf", "old.bin", "-"});
    // The same status and message as when NEW is a file. Empty output shows that nothing is passed
    // on before the check.
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "tavisto: General failure: NEW file corrupted!\n");
    // Neither apply may have taken the dash for this file's name.
    EXPECT_EQ(Read("-"), ToBytes("abc"));
}

TEST_F(CliTest, OutputThatCannotBeWrittenIsAFailureWithTheReason) {
    Write("digits.txt", ToBytes("123456789"));
    Write("patch.mdf", mdftest::WorkedExamplePatch());
    Write("old.bin", mdftest::WorkedExampleOld());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"crc", "digits.txt"},
          {"info", "patch.mdf", "--json"},
          {"apply", "patch.mdf", "old.bin", "-"},
          {"--help"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Outcome o = Run(args, "/dev/full");
        EXPECT_EQ(o.status, 74);
        EXPECT_EQ(o.err, "tavisto: can't write the output: No space left on device\n");
    }
}

// -q and -v mean the same on every command: -q leaves standard output
// empty (the exit code tells), -v adds steps on standard error.
TEST_F(CliTest, QuietAndVerboseOnEveryCommand) {
    Write("patch.mdf", mdftest::WorkedExamplePatch());
    Write("old.bin", mdftest::WorkedExampleOld());
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* verboseStep;  // a line -v adds
    };
    const Case cases[] = {
        {{"info", "patch.mdf"}, 0, nullptr},
        {{"info", "old.bin"}, 1, nullptr},
        {{"crc", "old.bin"}, 0, "tavisto: summed 8 bytes of old.bin\n"},
        {{"check", "patch.mdf", "old.bin"}, 0, "tavisto: read 8 bytes of OLD old.bin, CRC-32 68DCB61C\n"},
        {{"check", "old.bin"}, 1, "tavisto: read 8 bytes of PATCH old.bin\n"},
        {{"apply", "patch.mdf", "old.bin", "new.bin"}, 0, "tavisto: renamed new.bin.tavisto-"},
        {{"make", "-f", "old.bin", "patch.mdf", "again.mdf"}, 0, "tavisto: wrote again.mdf through again.mdf.tmp-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> quiet = c.args, verbose = c.args;
        quiet.insert(quiet.begin() + 1, "-q");
        verbose.insert(verbose.begin() + 1, "--verbose");
        // Each run makes its output anew.
        const auto run = [this](const std::vector<std::string>& args) {
            std::error_code ignored;
            fs::remove(dir_ / "new.bin", ignored);
            return Run(args);
        };
        const Outcome normal = run(c.args), q = run(quiet), v = run(verbose);
        EXPECT_EQ(normal.status, c.status);
        EXPECT_EQ(q.status, c.status);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(q.out, "");
        EXPECT_EQ(v.out, normal.out);
        if (c.verboseStep != nullptr) {
            EXPECT_NE(v.err.find(c.verboseStep), std::string::npos) << v.err;
        }
    }
}

// Flags given together are the flags given apart.
TEST_F(CliTest, OneLetterFlagsGoTogether) {
    Write("patch.mdf", mdftest::WorkedExamplePatch());
    Write("old.bin", mdftest::WorkedExampleOld());
    Write("new.bin", ToBytes("in the way"));
    const Outcome o = Run({"apply", "-fv", "patch.mdf", "old.bin", "new.bin"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Read("new.bin"), mdftest::WorkedExampleNew());
    EXPECT_NE(o.err.find("tavisto: renamed new.bin.tavisto-"), std::string::npos) << o.err;
    EXPECT_EQ(Run({"apply", "-vh"}).out, Run({"help", "apply"}).out);
}

// --- help and version -------------------------------------------------------

TEST_F(CliTest, HelpDescribesEveryCommandAndExitCode) {
    // The short overview fits one screen of 80 by 24 and says where the rest is.
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const Outcome o = Run({flag});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        std::size_t lines = 0, start = 0;
        for (std::size_t end; (end = o.out.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
            EXPECT_LE(end - start, 80u) << o.out.substr(start, end - start);
        EXPECT_LE(lines, 24u);
        for (const char* text : {"  info ", "  apply ", "  crc ", "  make ", "  check ", "  install ", "  bundle ",
                                 "--version", "'tavisto help COMMAND'"})
            EXPECT_NE(o.out.find(text), std::string::npos) << text;
    }
    const Outcome full = Run({"help"});
    EXPECT_EQ(full.status, 0);
    for (const char* usage : {"tavisto info PATCH [options]", "tavisto apply PATCH OLD NEW", "tavisto crc FILE...",
                              "--json", "--version", " 64 ", " 70 ", " 74 "})
        EXPECT_NE(full.out.find(usage), std::string::npos) << usage;

    const Outcome apply = Run({"apply", "--help"});
    EXPECT_EQ(apply.status, 0);
    EXPECT_EQ(apply.out, Run({"help", "apply"}).out);
    for (engine::PatchResult r = engine::kPatchOutOfMemory; r <= engine::kPatchWrongPassword; ++r) {
        if (r == 5) continue;  // not a result
        const std::string code = std::to_string(r);
        const std::string line = "\n  " + code + std::string(4 - code.size(), ' ') + engine::PatchResultText(r);
        EXPECT_NE(apply.out.find(line), std::string::npos) << line;
    }
}

TEST_F(CliTest, VersionIsTheProjectVersion) {
    const Outcome o = Run({"--version"});
    EXPECT_EQ(o.status, 0);
    // TAVISTO_VERSION is a string literal that the compiler joins with its neighbours, so the
    // expected version is fixed when the test is built.
    EXPECT_EQ(o.out, "tavisto " TAVISTO_VERSION "\n");
    EXPECT_EQ(o.err, "");
}

}  // namespace

// --- header texts ------------------------------------------------------------

namespace {

TEST(HeaderText, Utf8WhenValidElseWindows1252) {
    using tavisto::cli::HeaderTextAsUtf8;
    using tavisto::cli::IsUtf8;
    // `utf8` says whether the bytes are valid as they stand. If so, `text` equals `bytes`; if not,
    // `text` is the whole string read as Windows-1252.
    struct Case {
        std::string bytes;
        bool utf8;
        std::string text;
    };
    // One bad sequence decides for the whole text, with no mixing. In the last case E2 82 lacks
    // its third byte, so E2 becomes "â" and 82 becomes a low quotation mark, while "ok" stays.
    const Case cases[] = {
        {"plain", true, "plain"},
        {"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80", true, "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80"},  // 2, 3, 4 bytes
        {"\xfc", false, "\xc3\xbc"},                                                          // Latin-1 ü
        {"\x80\x9f", false, "\xe2\x82\xac\xc5\xb8"},                                          // € Ÿ
        {"\x81\x8d\x8f\x90\x9d", false, "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d"},          // undefined: C1
        {"\xc0\xaf", false, "\xc3\x80\xc2\xaf"},                                              // overlong
        {"\xed\xa0\x80", false, "\xc3\xad\xc2\xa0\xe2\x82\xac"},                              // a surrogate
        {"\xf4\x90\x80\x80", false, "\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac"},              // past U+10FFFF
        {"ok\xe2\x82", false, "ok\xc3\xa2\xe2\x80\x9a"},                                      // cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUtf8(c.bytes), c.utf8) << testing::PrintToString(c.bytes);
        EXPECT_EQ(HeaderTextAsUtf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
    }
}

// Whatever the bytes, the text is valid UTF-8 and its JSON string carries no
// raw control character.
TEST(HeaderText, AnyBytesGiveValidUtf8AndSafeJson) {
    // A fixed seed: std::mt19937 gives the same numbers everywhere, so a failure can be repeated.
    std::mt19937 random(15);
    for (int round = 0; round < 2000; ++round) {
        // Lengths from 0 to 23, the empty text included.
        std::string bytes(random() % 24, '\0');
        // Even rounds use any byte. Odd rounds set the top bit of each, so there is no ASCII
        // between and valid, nearly valid and broken multi-byte sequences come up more often.
        for (char& b : bytes) b = static_cast<char>(round % 2 == 0 ? random() : 0x80 | random());
        const std::string text = tavisto::cli::HeaderTextAsUtf8(bytes);
        ASSERT_TRUE(tavisto::cli::IsUtf8(text)) << testing::PrintToString(bytes);
        // Gets the raw bytes and not the converted text, so JsonString must do the conversion
        // itself.
        const std::string json = tavisto::cli::JsonString(bytes);
        ASSERT_TRUE(tavisto::cli::IsUtf8(json));
        for (std::size_t i = 0; i < json.size(); ++i) {
            const auto c = static_cast<unsigned char>(json[i]);
            // Control characters must appear as escapes, so none may be left as a byte of its own.
            ASSERT_FALSE(c < 0x20 || c == 0x7F) << testing::PrintToString(json);
            // U+0080 to U+009F are control characters as well, and in UTF-8 they are C2 followed
            // by 80 to 9F. Reading the next byte is fine because the string was just found valid,
            // so a C2 is never its last byte.
            ASSERT_FALSE(c == 0xC2 && static_cast<unsigned char>(json[i + 1]) < 0xA0) << testing::PrintToString(json);
        }
    }
}

}  // namespace
