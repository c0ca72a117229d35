// Setup.exe in a download folder, and the product in a folder, whose names the
// system's ANSI code page can't spell: a user name in Cyrillic or Chinese on a
// system whose ANSI code page is Western (Wine's here, 1252). The program
// works on narrow paths; its manifest makes UTF-8 its ANSI code page, which
// Wine honours as Windows 10 1903 and later do. Without it the program's own
// path comes back with question marks and the patches are not found.
//
// The folders, files and the registry entry are made with the UTF-16 calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>

#include "mdf_builder.h"
#include "resource.h"
#include "setup_driver.h"
#include "ui_test_support.h"

namespace {

using setuptest::AsText;
using uitest::Narrow;
using uitest::Widen;

std::wstring WideTextOf(HWND hwnd) {
    wchar_t text[1024] = {};
    ::SendMessageW(hwnd, WM_GETTEXT, sizeof text / sizeof text[0], reinterpret_cast<LPARAM>(text));
    return text;
}

// A folder made below an existing one, removed again (with its files) at the end.
class WideFolder {
public:
    WideFolder(const std::string& parent, const std::wstring& name) : path_(Widen(parent) + name + L"\\") {
        made_ = ::CreateDirectoryW(path_.c_str(), nullptr) != FALSE;
    }
    ~WideFolder() {
        WIN32_FIND_DATAW data;
        HANDLE find = ::FindFirstFileW((path_ + L"*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ::DeleteFileW((path_ + data.cFileName).c_str());
            } while (::FindNextFileW(find, &data));
            ::FindClose(find);
        }
        ::RemoveDirectoryW(path_.c_str());
    }
    WideFolder(const WideFolder&) = delete;
    WideFolder& operator=(const WideFolder&) = delete;
    bool made() const { return made_; }
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
    bool made_ = false;
};

struct Script {
    const char* name;
    const wchar_t* downloads;  // the installer's folder
    const wchar_t* product;    // the product's folder
};

void PrintTo(const Script& script, std::ostream* out) { *out << script.name; }

class SetupInAnotherScript : public setuptest::SetupDriver, public ::testing::WithParamInterface<Script> {};

TEST_P(SetupInAnotherScript, InstallsFromAndIntoFoldersTheAnsiCodePageCantName) {
    const Script& script = GetParam();
    const WideFolder downloads(program.path(), script.downloads);
    const WideFolder folder(product.path(), script.product);
    ASSERT_TRUE(downloads.made() && folder.made()) << "can't make the folders";
    // Not even the ANSI code page of this test can name them, so the test is real.
    ASSERT_NE(Widen(Narrow(downloads.path())), downloads.path());
    ASSERT_NE(Widen(Narrow(folder.path())), folder.path());

    const mdftest::Bytes demo = setuptest::DemoBuild();
    const mdftest::Built full = setuptest::FullBuildPatch(demo);
    ASSERT_TRUE(::CopyFileW(Widen(program.path() + "Setup.exe").c_str(), (downloads.path() + L"Setup.exe").c_str(),
                            FALSE));
    ASSERT_TRUE(uitest::WriteAll(downloads.path() + L"oldpatch.mdf", AsText(full.file)));
    ASSERT_TRUE(uitest::WriteAll(downloads.path() + L"newpatch.mdf", AsText(full.file)));
    for (const char* side : setuptest::kSideNames) ASSERT_TRUE(uitest::WriteAll(downloads.path() + Widen(side), side));
    const std::wstring target = folder.path() + L"vorlane.exe";
    ASSERT_TRUE(uitest::WriteAll(target, AsText(demo)));
    ASSERT_TRUE(key.SetText("Path", folder.path()));
    launchFolder = downloads.path();

    // The registry's folder read into the dialog whole, and found: Install is enabled.
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(WideTextOf(Item(IDC_TARGET_PATH)), target);
    uitest::Screenshot(main, std::string("unicode-dialog-") + script.name);
    ASSERT_NO_FATAL_FAILURE(PressInstall());
    const setuptest::Message done = AwaitMessage(std::string("unicode-") + script.name);
    EXPECT_EQ(done.text, setuptest::kDone);
    ASSERT_NO_FATAL_FAILURE(Confirm(done));
    ASSERT_TRUE(Ended());

    EXPECT_TRUE(uitest::ReadAll(target) == AsText(full.expectedNew)) << "the target is not the full build";
    EXPECT_FALSE(uitest::Exists(folder.path() + L"__sfw.exe")) << "the temporary file is left";
    for (const char* side : setuptest::kSideNames) EXPECT_EQ(uitest::ReadAll(folder.path() + Widen(side)), side);
    EXPECT_FALSE(uitest::Exists(downloads.path() + L"oldpatch.mdf"));
    EXPECT_FALSE(uitest::Exists(downloads.path() + L"newpatch.mdf"));
}

INSTANTIATE_TEST_SUITE_P(Scripts, SetupInAnotherScript,
                         ::testing::Values(Script{"Cyrillic", L"Загрузки Ивана", L"Ворлане"},
                                           Script{"Chinese", L"下载 王伟", L"沃兰软件"}),
                         [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

}  // namespace
