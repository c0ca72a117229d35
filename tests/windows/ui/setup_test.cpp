// Setup.exe from outside, as a person uses it: started in a prepared folder with
// the product's registry entry, its window found by caption, keystrokes and
// clicks sent to it, its boxes opened and closed, and Escape ending it without
// touching a file. Saves screenshots of what it shows under screenshots/.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

#include "resource.h"
#include "setup_driver.h"
#include "ui_test_support.h"

namespace {

std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA((folder + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::string content;
        HANDLE f = ::CreateFileA((folder + data.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            char buffer[4096];
            DWORD n;
            while (::ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) content.append(buffer, n);
            ::CloseHandle(f);
        }
        files[data.cFileName] = content + "@" + std::to_string(data.ftLastWriteTime.dwLowDateTime);
    } while (::FindNextFileA(find, &data));
    ::FindClose(find);
    return files;
}

class SetupProgram : public setuptest::SetupDriver {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SetupDriver::SetUp());
        product.Write("vorlane.exe", "the demo build");
        program.Write(NAME_FIRST_PATCH, "patch one");
        program.Write(NAME_SECOND_PATCH, "patch two");
        for (const char* side : setuptest::kSideNames) program.Write(side, side);
    }

    std::string Field() const { return uitest::TextOf(Item(IDC_TARGET_PATH)); }
    bool InstallReady() const {
        return ::IsWindowEnabled(Item(IDOK)) && ::IsWindowVisible(Item(IDC_STEP_LABEL)) &&
               ::IsWindowVisible(Item(IDC_READY_TEXT));
    }
    bool InstallBlocked() const {
        return !::IsWindowEnabled(Item(IDOK)) && !::IsWindowVisible(Item(IDC_STEP_LABEL)) &&
               !::IsWindowVisible(Item(IDC_READY_TEXT));
    }

    // Keystrokes into the path field: select everything, then type over it.
    void TypeOver(const std::string& text) {
        HWND edit = Item(IDC_TARGET_PATH);
        ::PostMessageA(edit, EM_SETSEL, 0, -1);
        for (char c : text) ::PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
        ASSERT_TRUE(uitest::WaitFor([&] { return Field() == text; })) << "field shows " << Field();
    }

    void PressKey(HWND target, WPARAM key) {
        ::PostMessageA(target, WM_KEYDOWN, key, 1);
        ::PostMessageA(target, WM_KEYUP, key, 0xC0000001);
    }
};

TEST_F(SetupProgram, PrefilledDialogTypingBoxesAndEscapeWithoutTouchingAFile) {
    RegisterProduct();
    const auto productBefore = Snapshot(product.path());
    const auto programBefore = Snapshot(program.path());
    ASSERT_NO_FATAL_FAILURE(Launch());

    EXPECT_EQ(Field(), product.path() + "vorlane.exe");
    EXPECT_TRUE(uitest::WaitFor([&] { return InstallReady(); }));
    ::RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    uitest::Screenshot(main, "main-prefilled");

    TypeOver(product.path() + "vorlane.ex");
    EXPECT_TRUE(uitest::WaitFor([&] { return InstallBlocked(); })) << "a path one letter short";
    ::PostMessageA(Item(IDC_TARGET_PATH), WM_CHAR, 'e', 1);
    EXPECT_TRUE(uitest::WaitFor([&] { return InstallReady(); })) << "the keystroke that completes the path";

    // The About box from the system menu's item, closed with Enter.
    ::PostMessageA(main, WM_SYSCOMMAND, IDM_ABOUT, 0);
    HWND about = nullptr;
    ASSERT_TRUE(uitest::WaitFor([&] { return (about = Find("About Tavisto", main)) != nullptr; }));
    ::WaitForInputIdle(process.hProcess, 60000);
    EXPECT_FALSE(::IsWindowEnabled(main));
    uitest::Screenshot(about, "about");
    PressKey(::GetDlgItem(about, IDOK), VK_RETURN);
    EXPECT_TRUE(uitest::WaitFor([&] { return !::IsWindow(about); }));

    // The maker box from its button, closed with its OK button.
    ::PostMessageA(Item(IDC_MAKER_INFO), BM_CLICK, 0, 0);
    HWND maker = nullptr;
    ASSERT_TRUE(uitest::WaitFor([&] { return (maker = Find("About Zandrel, Ltd.", main)) != nullptr; }));
    ::WaitForInputIdle(process.hProcess, 60000);
    uitest::Screenshot(maker, "maker");
    ::PostMessageA(::GetDlgItem(maker, IDOK), BM_CLICK, 0, 0);
    EXPECT_TRUE(uitest::WaitFor([&] { return !::IsWindow(maker); }));
    EXPECT_TRUE(uitest::WaitFor([&] { return ::IsWindowEnabled(main) != FALSE; }));

    PressKey(Item(IDC_TARGET_PATH), VK_ESCAPE);
    ASSERT_TRUE(Ended()) << "Escape did not end the program";
    EXPECT_EQ(ExitCode(), 7u) << "closed without an install";
    EXPECT_EQ(Snapshot(product.path()), productBefore);
    EXPECT_EQ(Snapshot(program.path()), programBefore);
}

TEST_F(SetupProgram, WithoutRegistryEntryThePlaceholderAndExitEnds) {
    ASSERT_NO_FATAL_FAILURE(Launch());
    EXPECT_EQ(Field(), "<enter path to vorlane.exe here>");
    EXPECT_TRUE(uitest::WaitFor([&] { return InstallBlocked(); }));
    ::RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    uitest::Screenshot(main, "main-placeholder");

    TypeOver(product.path() + "vorlane.exe");
    EXPECT_TRUE(uitest::WaitFor([&] { return InstallReady(); }));
    ASSERT_NO_FATAL_FAILURE(Exit());
    EXPECT_EQ(ExitCode(), 7u) << "closed without an install";
}

TEST_F(SetupProgram, TheCloseBoxEndsTheProgram) {
    RegisterProduct();
    const auto productBefore = Snapshot(product.path());
    ASSERT_NO_FATAL_FAILURE(Launch());
    ::PostMessageA(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(Ended()) << "the close box did not end the program";
    EXPECT_EQ(ExitCode(), 7u) << "closed without an install";
    EXPECT_EQ(Snapshot(product.path()), productBefore);
}

// The product's entry as its installer writes it: a 32-bit installer with the
// 32-bit reg.exe, a 64-bit one with the 64-bit reg.exe. On 64-bit Windows the
// two land in the registry's two views, and Setup.exe, a 32-bit program, must
// find the entry in either. In a 32-bit prefix (or 32-bit Windows) there is
// only the one reg.exe and one view; the 64-bit case skips.
struct Installer {
    const char* name;
    bool native64;
};

class EntryWrittenBy : public SetupProgram, public ::testing::WithParamInterface<Installer> {};

TEST_P(EntryWrittenBy, ItsFolderIsPrefilled) {
    const std::string reg = setuptest::RegExe(GetParam().native64);
    if (reg.empty()) GTEST_SKIP() << "no 64-bit registry view here (a 32-bit prefix or system)";
    const std::string key = std::string("\"HKLM\\") + setuptest::kProductKey + "\"";
    // As installers write it, without the last separator (before a quote it would escape it).
    const std::string folder = product.path().substr(0, product.path().size() - 1);
    ASSERT_TRUE(setuptest::RunReg(reg, "add " + key + " /v Path /d \"" + folder + "\" /f")) << reg;
    ASSERT_NO_FATAL_FAILURE(Launch());
    EXPECT_EQ(Field(), product.path() + "vorlane.exe") << "the entry " << GetParam().name << " wrote";
    EXPECT_TRUE(uitest::WaitFor([&] { return InstallReady(); }));
    ::PostMessageA(Item(IDCANCEL), BM_CLICK, 0, 0);
    EXPECT_TRUE(Ended());
    EXPECT_TRUE(setuptest::RunReg(reg, "delete " + key + " /f"));
}

INSTANTIATE_TEST_SUITE_P(Installers, EntryWrittenBy,
                         ::testing::Values(Installer{"a 32-bit installer", false}, Installer{"a 64-bit installer", true}),
                         [](const auto& info) { return info.param.native64 ? "Native64" : "Wow64"; });

}  // namespace
