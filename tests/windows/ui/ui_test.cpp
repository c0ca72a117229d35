// The installer's windows in-process: the main dialog's start-up and pre-fill
// from Wine's real registry, the Install state, Browse, the system menu, the
// minimised state, the About and maker boxes and the welcome banner.
#include <gtest/gtest.h>
#include <windows.h>

#include <dlgs.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drawing_pool.h"
#include "info_dialogs.h"
#include "installer_app.h"
#include "installer_dialog.h"
#include "resource.h"
#include "ui_test_support.h"

namespace {

using tavisto::ui::InstallerApp;
using tavisto::ui::InstallerDialog;

InstallerApp app;

constexpr char kProductKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vorlane.exe";
constexpr char kPlaceholder[] = "<enter path to vorlane.exe here>";

// The main dialog with its path-field handler counted, and every message seen.
class WatchedDialog : public InstallerDialog {
public:
    int pathChanges = 0;
    std::vector<UINT> messages;
    void OnChangePathCounted() {
        ++pathChanges;
        OnChangePath();
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        messages.push_back(message);
        return InstallerDialog::WindowProc(message, wParam, lParam);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(WatchedDialog, InstallerDialog)
    ON_EN_CHANGE(IDC_TARGET_PATH, OnChangePathCounted)
END_MESSAGE_MAP()

struct InputState {
    bool installEnabled;
    bool stepShown;
    bool readyShown;
};

InputState StateOf(HWND dialog) {
    return {::IsWindowEnabled(::GetDlgItem(dialog, IDOK)) != FALSE,
            ::IsWindowVisible(::GetDlgItem(dialog, IDC_STEP_LABEL)) != FALSE,
            ::IsWindowVisible(::GetDlgItem(dialog, IDC_READY_TEXT)) != FALSE};
}

void ExpectState(HWND dialog, bool ready, const std::string& where) {
    InputState s = StateOf(dialog);
    EXPECT_EQ(s.installEnabled, ready) << where;
    EXPECT_EQ(s.stepShown, ready) << where;
    EXPECT_EQ(s.readyShown, ready) << where;
}

void SetPathValue(uitest::ScopedMachineKey& key, const std::string& value) {
    ASSERT_TRUE(key.Set("Path", REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1)));
}

// The main dialog made modeless, so a test can look at it between messages.
struct OpenDialog : ::testing::Test {
    uitest::ScopedMachineKey key{kProductKey};
    uitest::TempFolder folder;
    WatchedDialog dialog;

    // As start-up does, the dialog is the application's main window.
    void Open() {
        ASSERT_TRUE(dialog.Create(IDD_INSTALLER));
        app.m_pMainWnd = &dialog;
    }
    void TearDown() override {
        app.m_pMainWnd = nullptr;
        if (dialog.m_hWnd) dialog.DestroyWindow();
    }
    HWND Item(int id) const { return dialog.GetDlgItem(id); }
    std::string Field() const { return uitest::TextOf(Item(IDC_TARGET_PATH)); }
    // Replaces the field's text the way a user does: select all, then type.
    void TypeOver(const std::string& text) {
        ::SendMessageA(Item(IDC_TARGET_PATH), EM_SETSEL, 0, -1);
        uitest::Type(Item(IDC_TARGET_PATH), text);
    }
};

struct RegistryCase {
    const char* name;
    DWORD type;
    std::string data;  // the value's bytes exactly, terminator included where there is one
    bool found;
    std::string folder;
};

TEST(FindInstalledExecutable, ReadsTheProductFolderFromTheRegistry) {
    const std::string c258(258, 'c');
    const std::string c259(259, 'c');
    const RegistryCase cases[] = {
        {"folder without separator", REG_SZ, std::string("C:\\Apps\\Vorlane\0", 16), true, "C:\\Apps\\Vorlane\\"},
        {"folder with backslash", REG_SZ, std::string("C:\\Apps\\Vorlane\\\0", 17), true, "C:\\Apps\\Vorlane\\"},
        {"folder with slash", REG_SZ, std::string("C:/Apps/Vorlane/\0", 17), true, "C:/Apps/Vorlane/"},
        {"empty", REG_SZ, std::string("\0", 1), true, "\\"},
        {"spaces kept", REG_SZ, std::string(" D:\\V \0", 7), true, " D:\\V \\"},
        {"not expanded", REG_EXPAND_SZ, std::string("%ProgramFiles%\\V\0", 17), true, "%ProgramFiles%\\V\\"},
        {"259 bytes", REG_SZ, c258 + std::string(1, '\0'), true, c258 + "\\"},
        {"260 bytes", REG_SZ, c259 + std::string(1, '\0'), false, ""},
        {"259 bytes, no terminator", REG_BINARY, c259, true, c259 + "\\"},
        {"260 bytes, no terminator", REG_BINARY, c259 + "c", false, ""},
    };
    for (const RegistryCase& c : cases) {
        uitest::ScopedMachineKey key(kProductKey);
        ASSERT_TRUE(key.Set("Path", c.type, c.data.data(), static_cast<DWORD>(c.data.size()))) << c.name;
        InstallerDialog dialog;
        CString folder = "unchanged";
        EXPECT_EQ(dialog.FindInstalledExecutable(folder), c.found) << c.name;
        EXPECT_EQ(folder.str(), c.found ? c.folder : "unchanged") << c.name;
    }
    {
        uitest::ScopedMachineKey key(kProductKey);
        ASSERT_TRUE(key.Set("Other", REG_SZ, "C:\\", 4));
        InstallerDialog dialog;
        CString folder = "unchanged";
        EXPECT_FALSE(dialog.FindInstalledExecutable(folder)) << "no Path value";
        EXPECT_EQ(folder.str(), "unchanged");
    }
    {
        uitest::ScopedMachineKey key(kProductKey);  // removed, never set
        InstallerDialog dialog;
        CString folder = "unchanged";
        EXPECT_FALSE(dialog.FindInstalledExecutable(folder)) << "no key";
        EXPECT_EQ(folder.str(), "unchanged");
    }
}

TEST(UpdateTargetFolder, DriveAndDirectoryOfThePath) {
    const std::string longDir = "C:\\" + std::string(300, 'd') + "\\";
    const struct {
        std::string path;
        std::string folder;
    } cases[] = {
        {"C:\\Apps\\Vorlane\\vorlane.exe", "C:\\Apps\\Vorlane\\"},
        {"\\\\server\\share\\dir\\vorlane.exe", "\\\\server\\share\\dir\\"},
        {"vorlane.exe", ""},
        {"C:vorlane.exe", "C:"},
        {"C:/Apps/Vorlane/vorlane.exe", "C:/Apps/Vorlane/"},
        {"D:\\Mixed/dir\\file", "D:\\Mixed/dir\\"},
        {"\\vorlane.exe", "\\"},
        {"", ""},
        {longDir + "v.exe", longDir},
    };
    for (const auto& c : cases) {
        InstallerDialog dialog;
        dialog.targetFolder = "old";
        dialog.targetPath = c.path.c_str();
        dialog.UpdateTargetFolder();
        EXPECT_EQ(dialog.targetFolder.str(), c.folder) << c.path;
        EXPECT_EQ(dialog.targetPath.str(), c.path);
    }
}

TEST_F(OpenDialog, PrefilledFromTheRegistryWhenTheProductIsThere) {
    folder.Write("vorlane.exe", "demo");
    std::string value = folder.path().substr(0, folder.path().size() - 1);  // without the separator
    SetPathValue(key, value);
    Open();
    EXPECT_EQ(Field(), folder.path() + "vorlane.exe");
    EXPECT_EQ(dialog.targetFolder.str(), folder.path());
    ExpectState(dialog.m_hWnd, true, "pre-filled");
    EXPECT_EQ(dialog.pathChanges, 0);  // the dialog's own writes are not edits
}

TEST_F(OpenDialog, RegistryFolderWithoutTheProductShowsThePathButNoInstall) {
    SetPathValue(key, folder.path());
    Open();
    EXPECT_EQ(Field(), folder.path() + "vorlane.exe");
    ExpectState(dialog.m_hWnd, false, "no vorlane.exe there");
}

TEST_F(OpenDialog, PlaceholderWithoutARegistryEntry) {
    Open();
    EXPECT_EQ(Field(), kPlaceholder);
    EXPECT_EQ(dialog.targetFolder.str(), "");
    ExpectState(dialog.m_hWnd, false, "placeholder");
    EXPECT_EQ(dialog.pathChanges, 0);
}

TEST_F(OpenDialog, InstallAndTheSecondStepExactlyWhenThePathExists) {
    Open();
    const std::string file = folder.Write("product.exe", "x");
    const std::string dir = folder.path().substr(0, folder.path().size() - 1);
    const struct {
        const char* name;
        std::string path;
        bool ready;
    } cases[] = {
        {"existing file", file, true},
        {"existing folder", dir, true},
        {"missing file", folder.path() + "missing.exe", false},
        {"folder with separator", folder.path(), false},
        {"matching pattern", folder.path() + "*.exe", true},
        {"pattern matching nothing", folder.path() + "*.dll", false},
        {"placeholder", kPlaceholder, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        TypeOver(c.path);
        if (c.path.empty()) ::SendMessageA(Item(IDC_TARGET_PATH), WM_CHAR, VK_BACK, 1);
        EXPECT_EQ(Field(), c.path) << c.name;
        EXPECT_EQ(dialog.targetPath.str(), c.path) << c.name;
        ExpectState(dialog.m_hWnd, c.ready, c.name);
    }
}

TEST_F(OpenDialog, TheKeystrokeThatCompletesThePathEnablesInstall) {
    folder.Write("product.exe", "x");
    Open();
    TypeOver(folder.path());
    const std::string name = "product.exe";
    for (size_t i = 0; i < name.size(); ++i) {
        uitest::Type(Item(IDC_TARGET_PATH), name.substr(i, 1));
        ExpectState(dialog.m_hWnd, i + 1 == name.size(), "after typing " + name.substr(0, i + 1));
    }
    ::SendMessageA(Item(IDC_TARGET_PATH), WM_CHAR, VK_BACK, 1);
    ExpectState(dialog.m_hWnd, false, "after deleting the last character");
    uitest::Type(Item(IDC_TARGET_PATH), "e");
    ExpectState(dialog.m_hWnd, true, "typed again");
}

TEST_F(OpenDialog, TypingChangesThePathButNotTheFolder) {
    folder.Write("vorlane.exe", "demo");
    SetPathValue(key, folder.path());
    Open();
    const int before = dialog.pathChanges;
    TypeOver("D:\\Other\\vorlane.exe");
    EXPECT_EQ(dialog.pathChanges - before, 20);  // one per keystroke
    EXPECT_EQ(dialog.targetPath.str(), "D:\\Other\\vorlane.exe");
    EXPECT_EQ(dialog.targetFolder.str(), folder.path());
}

TEST_F(OpenDialog, BrowseSetsPathAndFolderWithoutAnEditNotification) {
    Open();
    const std::string file = folder.Write("other name.exe", "x");
    std::string filter;
    HWND owner = nullptr;
    uitest::OnDialog("Open", [&](HWND box) {
        owner = ::GetWindow(box, GW_OWNER);
        filter = uitest::TextOf(::GetDlgItem(box, cmb1));
        HWND name = ::GetDlgItem(box, cmb13) ? ::GetDlgItem(box, cmb13) : ::GetDlgItem(box, edt1);
        ::SetWindowTextA(name, file.c_str());
        ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    });
    const int before = dialog.pathChanges;
    uitest::Click(Item(IDC_BROWSE));
    EXPECT_EQ(owner, dialog.m_hWnd);
    EXPECT_EQ(filter, "Executable Files (*.exe)");
    EXPECT_EQ(Field(), file);
    EXPECT_EQ(dialog.targetPath.str(), file);
    EXPECT_EQ(dialog.targetFolder.str(), folder.path());
    EXPECT_EQ(dialog.pathChanges, before);
    ExpectState(dialog.m_hWnd, true, "after Browse");

    // Cancelling a second Browse changes nothing.
    uitest::OnDialog("Open", [&](HWND box) {
        ::PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
    });
    uitest::Click(Item(IDC_BROWSE));
    EXPECT_EQ(Field(), file);
    EXPECT_EQ(dialog.targetFolder.str(), folder.path());
    ExpectState(dialog.m_hWnd, true, "after a cancelled Browse");
}

TEST_F(OpenDialog, SystemMenuEndsWithTheAboutItem) {
    Open();
    HMENU menu = ::GetSystemMenu(dialog.m_hWnd, FALSE);
    int count = ::GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    EXPECT_TRUE(::GetMenuState(menu, count - 2, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(::GetMenuItemID(menu, count - 1), 16u);
    char text[64] = {};
    ::GetMenuStringA(menu, count - 1, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, "&About Tavisto...");
}

TEST_F(OpenDialog, SystemCommands16To31OpenTheAboutBox) {
    Open();
    for (UINT id : {15u, 16u, 17u, 23u, 31u, 32u, static_cast<UINT>(SC_RESTORE)}) {
        bool opened = false;
        bool centred = false;
        uitest::PostStep([&] {
            HWND about = uitest::FindDialog("About Tavisto");
            opened = about != nullptr;
            if (!about) return;
            RECT a, m;
            ::GetWindowRect(about, &a);
            ::GetWindowRect(dialog.m_hWnd, &m);
            centred = std::abs((a.left + a.right) - (m.left + m.right)) <= 2 &&
                      std::abs((a.top + a.bottom) - (m.top + m.bottom)) <= 2;
            EXPECT_EQ(::GetWindow(about, GW_OWNER), dialog.m_hWnd);
            uitest::Click(::GetDlgItem(about, IDOK));
        });
        dialog.SendMessage(WM_SYSCOMMAND, id, 0);
        uitest::Pump();  // runs the step now if no box took it
        EXPECT_EQ(opened, id >= 16 && id <= 31) << id;
        if (opened) {
            EXPECT_TRUE(centred) << id;
        }
    }
    EXPECT_TRUE(::IsWindow(dialog.m_hWnd));
}

TEST_F(OpenDialog, MakerBoxOpensAtItsTemplatePlaceOverTheMainDialog) {
    Open();
    ::SetWindowPos(dialog.m_hWnd, nullptr, 100, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    std::string text;
    POINT expected{}, seen{};
    HWND owner = nullptr;
    uitest::OnDialog("About Zandrel, Ltd.", [&](HWND maker) {
        owner = ::GetWindow(maker, GW_OWNER);
        RECT units = {34, 22, 0, 0};
        ::MapDialogRect(maker, &units);
        expected = {units.left, units.top};
        ::ClientToScreen(dialog.m_hWnd, &expected);
        // The platform places the box's client area at the template position.
        seen = {0, 0};
        ::ClientToScreen(maker, &seen);
        HWND child = nullptr;
        while ((child = ::FindWindowExA(maker, child, "Static", nullptr)) != nullptr) text += uitest::TextOf(child);
        uitest::Click(::GetDlgItem(maker, IDOK));
    });
    uitest::Click(Item(IDC_MAKER_INFO));
    EXPECT_EQ(owner, dialog.m_hWnd);
    EXPECT_EQ(seen.x, expected.x);
    EXPECT_EQ(seen.y, expected.y);
    EXPECT_NE(text.find("Zandrel, Ltd."), std::string::npos) << text;
    EXPECT_NE(text.find("\n\nhttp://www.zandrel.example/\nsupport@zandrel.example"), std::string::npos) << text;
}

TEST_F(OpenDialog, MinimisedItShowsTheApplicationIcon) {
    Open();
    ASSERT_NE(dialog.icon, nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(dialog.SendMessage(WM_QUERYDRAGICON)), dialog.icon);

    dialog.messages.clear();
    ::InvalidateRect(dialog.m_hWnd, nullptr, TRUE);
    dialog.SendMessage(WM_PAINT);
    EXPECT_EQ(std::count(dialog.messages.begin(), dialog.messages.end(), WM_ICONERASEBKGND), 0);

    dialog.ShowWindow(SW_MINIMIZE);
    ASSERT_TRUE(dialog.IsIconic());
    dialog.messages.clear();
    ::InvalidateRect(dialog.m_hWnd, nullptr, TRUE);
    dialog.SendMessage(WM_PAINT);
    EXPECT_EQ(std::count(dialog.messages.begin(), dialog.messages.end(), WM_ICONERASEBKGND), 1);
}

TEST_F(OpenDialog, BannerAcrossTheTopPaintsTheWelcomeText) {
    app.SetDialogBkColor(RGB(255, 0, 255), ::GetSysColor(COLOR_BTNTEXT));  // so unpainted pixels show
    Open();
    HWND banner = dialog.banner.m_hWnd;
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(::GetParent(banner), dialog.m_hWnd);
    EXPECT_EQ(::GetDlgCtrlID(banner), 0xFFFF);
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongA(banner, GWL_STYLE)), 0x5000000Bu);
    EXPECT_EQ(dialog.banner.textEnabled, 129);
    RECT r;
    ::GetWindowRect(banner, &r);
    ::MapWindowPoints(nullptr, dialog.m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 8);
    EXPECT_EQ(r.top, 8);
    EXPECT_EQ(r.right, 388);
    EXPECT_EQ(r.bottom, 42);

    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    ::RedrawWindow(dialog.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    uitest::Pixels on = uitest::ReadClient(banner);
    const COLORREF ink = ::GetSysColor(COLOR_BTNTEXT);
    int black = on.Count(ink);
    EXPECT_GT(black, 100);
    EXPECT_EQ(on.Count(face) + black + on.Count(RGB(255, 0, 255)) <= on.width * on.height, true);
    EXPECT_EQ(on.Count(RGB(255, 0, 255)), 0);  // the whole banner is painted
    int left = on.width, top = on.height;
    for (int y = 0; y < on.height; ++y)
        for (int x = 0; x < on.width; ++x)
            if (on.At(x, y) == ink) {
                left = std::min(left, x);
                top = std::min(top, y);
            }
    EXPECT_LE(left, 3);  // the text starts at the banner's corner
    EXPECT_LE(top, 8);

    dialog.banner.textEnabled = 0;
    ::RedrawWindow(dialog.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    uitest::Pixels off = uitest::ReadClient(banner);
    EXPECT_EQ(off.Count(RGB(255, 0, 255)), off.width * off.height);  // nothing at all
    tavisto::ui::UseSystemDialogColours();
}

// A change of theme while the dialog is up: the system tells every top-level
// window; the dialog's texts and the banner take the new colours at once.
TEST_F(OpenDialog, AChangeOfThemeIsTakenUpWhileItIsOpen) {
    SetPathValue(key, folder.path());
    folder.Write("vorlane.exe", "demo");
    Open();
    ASSERT_TRUE(::IsWindowVisible(Item(IDC_READY_TEXT)));
    auto texts = [&] {
        std::vector<HWND> statics;
        for (HWND c = ::GetWindow(dialog.m_hWnd, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
            char cls[16] = {};
            ::GetClassNameA(c, cls, sizeof cls);
            if (::lstrcmpiA(cls, "Static") == 0 && ::IsWindowVisible(c) &&
                (c == dialog.banner.m_hWnd || !uitest::TextOf(c).empty()))
                statics.push_back(c);
        }
        return statics;
    };
    auto expectDrawnIn = [&](COLORREF ink, COLORREF face, const char* theme) {
        ::RedrawWindow(dialog.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        const std::vector<HWND> statics = texts();
        EXPECT_EQ(statics.size(), 7u);
        for (HWND t : statics) {
            const uitest::Pixels p = uitest::ReadClient(t);
            EXPECT_GT(p.Count(ink), 3) << "\"" << uitest::TextOf(t) << "\" in " << theme;
            EXPECT_GT(p.Count(face), p.width * p.height / 4) << "\"" << uitest::TextOf(t) << "\" in " << theme;
        }
    };
    const COLORREF ink = ::GetSysColor(COLOR_BTNTEXT), face = ::GetSysColor(COLOR_BTNFACE);
    {
        dialog.messages.clear();
        uitest::ScopedSystemColours highContrast(uitest::kHighContrast);
        ASSERT_TRUE(highContrast.ok());
        uitest::Pump();
        EXPECT_NE(std::count(dialog.messages.begin(), dialog.messages.end(), WM_SYSCOLORCHANGE), 0);
        EXPECT_EQ(app.DialogTextColor(), RGB(255, 255, 255));
        EXPECT_EQ(app.DialogBkColor(), RGB(0, 0, 0));
        expectDrawnIn(RGB(255, 255, 255), RGB(0, 0, 0), "high contrast");
    }
    uitest::Pump();
    EXPECT_EQ(app.DialogTextColor(), ink);
    EXPECT_EQ(app.DialogBkColor(), face);
    expectDrawnIn(ink, face, "the theme of before");
}

TEST(AboutBox, ShowsTheIconAndTheVersionLine) {
    tavisto::ui::AboutDialog about;
    HICON icon = nullptr;
    std::string version;
    uitest::OnDialog("About Tavisto", [&](HWND box) {
        HWND first = ::GetWindow(box, GW_CHILD);
        icon = reinterpret_cast<HICON>(::SendMessageA(first, STM_GETICON, 0, 0));
        version = uitest::TextOf(::GetWindow(first, GW_HWNDNEXT));
        ::PostMessageA(::GetDlgItem(box, IDOK), WM_KEYDOWN, VK_ESCAPE, 1);
    });
    EXPECT_EQ(about.DoModal(), IDCANCEL);
    EXPECT_NE(icon, nullptr);
    EXPECT_EQ(version, "TavistoInstaller Version 1.0");
}

TEST(InstallerApp, RunsTheMainDialogAsMainWindowAndEndsWithIt) {
    EXPECT_EQ(tavisto::ui::drawingPool, nullptr);
    uitest::ScopedMachineKey key(kProductKey);
    CWnd* mainDuringRun = nullptr;
    std::string field;
    uitest::PostStep([&] {
        mainDuringRun = app.GetMainWnd();
        HWND main = uitest::FindDialog("Zandrel Tavisto Installer");
        ASSERT_NE(main, nullptr) << "no main dialog";
        EXPECT_EQ(::GetWindow(main, GW_OWNER), nullptr);
        field = uitest::TextOf(::GetDlgItem(main, IDC_TARGET_PATH));
        // F1 asks for help, which ships no file: no box of its own, the dialog stays.
        ::SendMessageA(main, WM_HELP, 0, 0);
        EXPECT_EQ(uitest::FindOwnedDialog(main), nullptr);
        EXPECT_TRUE(::IsWindowEnabled(main));
        ::PostMessageA(::GetDlgItem(main, IDC_TARGET_PATH), WM_KEYDOWN, VK_ESCAPE, 1);
    });
    EXPECT_FALSE(app.InitInstance());
    // The pool is made before the dialog and outlives it.
    ASSERT_NE(tavisto::ui::drawingPool, nullptr);
    EXPECT_EQ(tavisto::ui::drawingPool->brushCount, 11);
    EXPECT_EQ(tavisto::ui::drawingPool->penCount, 26);
    EXPECT_EQ(tavisto::ui::drawingPool->fontCount, 3);
    ASSERT_NE(mainDuringRun, nullptr);
    EXPECT_EQ(app.GetMainWnd(), nullptr);
    EXPECT_EQ(field, kPlaceholder);
    EXPECT_EQ(app.DialogBkColor(), ::GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(app.DialogTextColor(), ::GetSysColor(COLOR_BTNTEXT));
}

TEST(InstallerApp, ItsDestructorDeletesThePool) {
    std::vector<HGDIOBJ> made;
    {
        InstallerApp scoped;  // a second object: the global one stays the application
        EXPECT_EQ(tavisto::ui::drawingPool, nullptr);
        tavisto::ui::drawingPool = new tavisto::ui::DrawingPool;
        const tavisto::ui::GrowArray& pens = tavisto::ui::drawingPool->pens;
        for (int i = 0; i < pens.Count(); ++i) made.push_back(tavisto::ui::DrawingPool::HandleAt(pens, i));
    }
    EXPECT_EQ(tavisto::ui::drawingPool, nullptr);
    ASSERT_EQ(made.size(), 26u);
    for (HGDIOBJ pen : made) EXPECT_EQ(::GetObjectType(pen), 0u);
}

}  // namespace
