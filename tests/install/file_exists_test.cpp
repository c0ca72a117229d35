// FileExists on real folders: the answers of a directory search for files,
// folders and patterns, and for the paths that find nothing. Built for Linux and
// for Windows, where it runs under Wine on the C: drive of the prefix.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "file_exists.h"
#include "temp_folder.h"

namespace {

using namespace tavisto::install;

namespace fs = std::filesystem;

using testsupport::kSep;

#ifdef _WIN32
std::string DriveRoot(const std::string& path) { return path.substr(0, 3); }

// Wine answers GetProcessHandleCount with 0, so probe the handle values instead:
// they are multiples of 4, handed out lowest first, so the first thousand hold
// the program's own and every one the searches below could leak.
int OpenHandles() {
    int count = 0;
    DWORD flags;
    for (std::uintptr_t value = 4; value < 0x1000; value += 4)
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    return count;
}
#else
int OpenHandles() {
    int count = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
    return ec ? -1 : count;
}
#endif

struct Case {
    std::string what;
    std::string path;
    bool exists;
};

// A fresh folder with an Apps folder holding an .exe and a document, an empty
// folder and a file whose name has brackets; removed at the end.
class FileExistsTest : public testsupport::TempFolderTest {
protected:
    FileExistsTest() : TempFolderTest("tavisto_exists_") {}

    void SetUp() override {
        ASSERT_TRUE(MakeRoot());
        ASSERT_TRUE(fs::create_directories(At("Apps")));
        ASSERT_TRUE(fs::create_directories(At("Empty")));
        Touch(At("Apps") + kSep + "vorlane.exe");
        Touch(At("Apps") + kSep + "notes.doc");
        Touch(At("patch [1].mdf"));
    }

    static void Touch(const std::string& path) {
        std::ofstream out(path, std::ios::binary);
        out << "MZ";
        ASSERT_TRUE(out.good()) << path;
    }

    static void ExpectAll(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what + ": \"" + c.path + "\"");
            EXPECT_EQ(FileExists(c.path.c_str()), c.exists);
        }
    }
};

TEST_F(FileExistsTest, FindsFilesFoldersAndMatchingPatterns) {
    const std::string apps = At("Apps") + kSep;
    ExpectAll({
        {"an existing file", apps + "vorlane.exe", true},
        {"an existing folder", At("Apps"), true},
        {"an empty folder", At("Empty"), true},
        {"a pattern matching an .exe", apps + "*.exe", true},
        {"a pattern with ?", apps + "vorlane.?xe", true},
        {"a pattern matching a folder", At("Ap*"), true},
        {"a pattern matching everything", apps + "*", true},
        {"a pattern in an empty folder, which holds . and ..", At("Empty") + kSep + "*", true},
        {"brackets are plain characters", At("patch [1].mdf"), true},
        {"a pattern over a name with brackets", At("patch [*"), true},
    });
}

TEST_F(FileExistsTest, FindsNothingForTheseSearches) {
    const std::string apps = At("Apps") + kSep;
    ExpectAll({
        {"the empty string", "", false},
        {"a folder with a trailing separator", apps, false},
        {"a file with a trailing separator", apps + "vorlane.exe" + kSep, false},
        {"a missing file", apps + "missing.exe", false},
        {"a file in a missing folder", At("Nowhere") + kSep + "vorlane.exe", false},
        {"a file taken for a folder", apps + "vorlane.exe" + kSep + "x", false},
        {"a pattern matching nothing", apps + "*.dll", false},
        {"a pattern in a folder name", At("A*") + kSep + "vorlane.exe", false},
        {"brackets are no character class", At("patch 1.mdf"), false},
    });
}

TEST(FileExists, NullPathFindsNothing) { EXPECT_FALSE(FileExists(nullptr)); }

#ifdef _WIN32
TEST_F(FileExistsTest, BareDriveRootFindsNothing) {
    const std::string root = DriveRoot(root_);
    ASSERT_EQ(root.substr(1), ":\\") << "the temporary folder is not on a drive: " << root_;
    ExpectAll({
        {"a drive root", root, false},
        {"a drive root with a slash", root.substr(0, 2) + "/", false},
    });
}

TEST_F(FileExistsTest, TakesSlashesAndAnyLetterCase) {
    std::string slashed = At("Apps") + kSep + "vorlane.exe";
    for (char& c : slashed)
        if (c == '\\') c = '/';
    std::string upper = At("APPS") + kSep + "VORLANE.EXE";
    ExpectAll({
        {"forward slashes", slashed, true},
        {"a folder with a trailing slash", At("Apps") + "/", false},
        {"other letter case", upper, true},
        {"a pattern in other letter case", At("Apps") + kSep + "*.EXE", true},
    });
}
#else
TEST_F(FileExistsTest, RootFindsNothing) {
    ExpectAll({
        {"the root", "/", false},
        {"the root, twice", "//", false},
    });
}
#endif

// Every search is closed before the answer: a leak on any path would pile up here.
TEST_F(FileExistsTest, LeavesNothingOpen) {
    const std::string apps = At("Apps") + kSep;
    const std::vector<std::string> paths = {apps + "vorlane.exe", apps + "*.exe", apps + "*.dll",
                                            apps + "missing.exe", At("Apps"), apps};
    const int before = OpenHandles();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 50; ++round)
        for (const std::string& path : paths) FileExists(path.c_str());
    EXPECT_EQ(OpenHandles(), before);
}

}  // namespace
