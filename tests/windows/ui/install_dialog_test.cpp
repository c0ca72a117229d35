// The main dialog's Install command in-process, over real patch files: the
// message for each result of the install procedure (text, icon, caption, owner),
// the dialog ending only after the success message, the progress window over the
// dialog while the procedure runs, and every command of the dialog refused until
// it returns. The program folder is this test's own folder, which no other test
// program uses; its tests take turns in it.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "installer_app.h"
#include "installer_dialog.h"
#include "mdf_builder.h"
#include "progress_dialog.h"
#include "resource.h"
#include "setup_driver.h"
#include "ui_test_support.h"

namespace install = tavisto::install;

namespace {

using tavisto::ui::InstallerApp;
using tavisto::ui::InstallerDialog;
using tavisto::ui::progressDialog;

InstallerApp app;

constexpr const char* kPatchNames[] = {NAME_FIRST_PATCH, NAME_SECOND_PATCH};

using setuptest::AsText;
using setuptest::FullBuildPatch;
using setuptest::kSideNames;
using uitest::Exists;
using uitest::ReadAll;

void WriteFile(const std::string& path, const std::string& content) {
    HANDLE f = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
    DWORD n = 0;
    ::WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    ::CloseHandle(f);
    ASSERT_EQ(n, content.size()) << path;
}

std::string OwnFolder() {
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/") + 1);
}

// A box or dialog that the program opened: what it showed.
struct Box {
    std::string caption;
    std::string text;
    HICON icon = nullptr;
    HWND owner = nullptr;
    bool duringInstall = false;
};

// Every dialog that becomes active is recorded once its loop runs and then
// closed: message boxes with OK, anything else with Cancel.
class BoxWatcher {
public:
    explicit BoxWatcher(InstallerDialog& dialog) : dialog_(dialog) {
        self_ = this;
        hook_ = ::SetWindowsHookExA(WH_CBT, &BoxWatcher::Hook, nullptr, ::GetCurrentThreadId());
    }
    ~BoxWatcher() {
        ::UnhookWindowsHookEx(hook_);
        self_ = nullptr;
    }
    BoxWatcher(const BoxWatcher&) = delete;
    BoxWatcher& operator=(const BoxWatcher&) = delete;

    std::vector<Box> boxes;

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HCBT_ACTIVATE && self_ != nullptr) self_->Activated(reinterpret_cast<HWND>(wParam));
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    void Activated(HWND hwnd) {
        char cls[16] = {};
        ::GetClassNameA(hwnd, cls, sizeof cls);
        if (std::string(cls) != "#32770" || hwnd == dialog_.m_hWnd) return;
        if (progressDialog != nullptr && hwnd == progressDialog->m_hWnd) return;
        for (HWND seen : seen_)
            if (seen == hwnd) return;
        seen_.push_back(hwnd);
        const bool during = dialog_.installing;
        uitest::PostStep([this, hwnd, during] {
            if (!::IsWindow(hwnd)) return;
            Box box;
            box.caption = uitest::TextOf(hwnd);
            box.owner = ::GetWindow(hwnd, GW_OWNER);
            box.duringInstall = during;
            HWND child = nullptr;
            while ((child = ::FindWindowExA(hwnd, child, "Static", nullptr)) != nullptr) {
                if ((::GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
                    box.icon = reinterpret_cast<HICON>(::SendMessageA(child, STM_GETICON, 0, 0));
                else if (!uitest::TextOf(child).empty())
                    box.text = uitest::TextOf(child);
            }
            const bool messageBox = ::GetDlgItem(hwnd, IDOK) != nullptr && box.icon != nullptr;
            boxes.push_back(box);
            ::PostMessageA(hwnd, WM_COMMAND, messageBox ? IDOK : IDCANCEL, 0);
        });
    }

    static inline BoxWatcher* self_ = nullptr;
    InstallerDialog& dialog_;
    HHOOK hook_ = nullptr;
    std::vector<HWND> seen_;
};

struct InstallCommand : ::testing::Test {
    uitest::TempFolder product;
    const std::string program = OwnFolder();
    std::string target;
    InstallerDialog dialog;
    const mdftest::Bytes demo = setuptest::DemoBuild();

    void SetUp() override {
        Clean();
        ASSERT_FALSE(product.path().empty());
        target = product.Write("vorlane.exe", AsText(demo));
        ASSERT_TRUE(dialog.Create(IDD_INSTALLER));
        app.m_pMainWnd = &dialog;
        // As the pre-fill would have it.
        dialog.targetFolder = product.path().c_str();
        dialog.targetPath = target.c_str();
        dialog.UpdateData(FALSE);
        dialog.UpdateInstallButton();
        ASSERT_TRUE(::IsWindowEnabled(Item(IDOK)));
    }
    void TearDown() override {
        app.m_pMainWnd = nullptr;
        if (dialog.m_hWnd) dialog.DestroyWindow();
        Clean();
    }
    void Clean() {
        for (const char* name : kPatchNames) ::DeleteFileA((program + name).c_str());
        for (const char* name : kSideNames) ::DeleteFileA((program + name).c_str());
    }
    HWND Item(int id) const { return dialog.GetDlgItem(id); }

    void WritePatch(const char* name, const mdftest::Bytes& file) const {
        WriteFile(program + name, AsText(file));
    }
};

TEST_F(InstallCommand, EachResultShowsItsMessageAndOnlyTheSuccessEndsTheDialog) {
    BoxWatcher watcher(dialog);
    const HICON exclamation = ::LoadIconA(nullptr, IDI_EXCLAMATION);
    const HICON information = ::LoadIconA(nullptr, IDI_ASTERISK);
    const mdftest::Built full = FullBuildPatch(demo);
    mdftest::Bytes other = demo;
    other[100] ^= 0x55;
    const mdftest::Built forOther = FullBuildPatch(other);
    mdftest::Bytes broken = full.file;
    broken[mdftest::field::kNewCrc] ^= 0x01;  // NEW won't verify

    const struct {
        const char* name;
        std::function<void()> prepare;
        const char* text;
        HICON icon;
        bool ends;
    } cases[] = {
        {"no patch files", [] {}, TEXT_PATCH_UNUSABLE,
         exclamation, false},
        {"newpatch.mdf missing",
         [&] { WritePatch(NAME_FIRST_PATCH, full.file); },
         TEXT_PATCH_UNUSABLE, exclamation, false},
        {"patches of another build",
         [&] {
             WritePatch(NAME_FIRST_PATCH, forOther.file);
             WritePatch(NAME_SECOND_PATCH, forOther.file);
         },
         TEXT_WRONG_VERSION,
         exclamation, false},
        {"the engine fails",
         [&] {
             WritePatch(NAME_FIRST_PATCH, broken);
             WritePatch(NAME_SECOND_PATCH, forOther.file);
         },
         TEXT_CONVERT_FAILED,
         exclamation, false},
        {"the target is gone since the dialog saw it",
         [&] {
             WritePatch(NAME_FIRST_PATCH, full.file);
             WritePatch(NAME_SECOND_PATCH, forOther.file);
             ::DeleteFileA(target.c_str());
         },
         TEXT_TARGET_MISSING, exclamation, false},
        {"upgrade",
         [&] {
             product.Write("vorlane.exe", AsText(demo));
             for (const char* side : kSideNames) WriteFile(program + side, side);
             // Install takes what the field shows, not what the field last told the dialog.
             dialog.targetPath = "stale";
         },
         TEXT_INSTALL_DONE, information, true},
    };
    for (const auto& c : cases) {
        c.prepare();
        watcher.boxes.clear();
        uitest::Click(Item(IDOK));
        ASSERT_EQ(watcher.boxes.size(), 1u) << c.name;
        const Box& box = watcher.boxes[0];
        EXPECT_EQ(box.text, c.text) << c.name;
        EXPECT_EQ(box.icon, c.icon) << c.name;
        EXPECT_EQ(box.caption, "install_dialog_test") << c.name << ": the application title";
        EXPECT_EQ(box.owner, dialog.m_hWnd) << c.name;
        EXPECT_FALSE(box.duringInstall) << c.name << ": shown after the procedure returned";
        EXPECT_EQ(::IsWindowVisible(dialog.m_hWnd) == FALSE, c.ends) << c.name;
        EXPECT_TRUE(::IsWindowEnabled(dialog.m_hWnd)) << c.name;
        EXPECT_FALSE(dialog.installing) << c.name;
        EXPECT_EQ(progressDialog, nullptr) << c.name;
        if (!c.ends) {
            EXPECT_EQ(Exists(product.path() + NAME_TEMPORARY), false) << c.name;
            EXPECT_EQ(uitest::TextOf(Item(IDC_TARGET_PATH)), target) << c.name;
        }
    }
    EXPECT_TRUE(ReadAll(target) == AsText(full.expectedNew)) << "the target is the full build";
    for (const char* name : kPatchNames) EXPECT_FALSE(Exists(program + name)) << name;
    for (const char* side : kSideNames) EXPECT_EQ(ReadAll(product.path() + side), side);
}

TEST_F(InstallCommand, WhileItRunsTheProgressWindowShowsAndEveryCommandIsRefused) {
    BoxWatcher watcher(dialog);
    const mdftest::Built full = FullBuildPatch(demo);
    WritePatch(NAME_FIRST_PATCH, full.file);
    WritePatch(NAME_SECOND_PATCH, full.file);

    struct Inside {
        bool ran = false;
        bool progressShown = false;
        std::string title, message;
        HWND owner = nullptr;
        bool overTheDialog = false;
        bool dialogEnabled = true;
        bool stillOpen = false;
        std::string field;
    } inside;
    // Runs at the first pump of the procedure, as clicks and keys would arrive.
    uitest::PostStep([&] {
        inside.ran = true;
        if (progressDialog == nullptr) return;
        HWND progress = progressDialog->m_hWnd;
        inside.progressShown = ::IsWindowVisible(progress) != FALSE;
        inside.title = uitest::TextOf(progress);
        inside.message = uitest::TextOf(progressDialog->GetDlgItem(IDC_PROGRESS_MESSAGE));
        inside.owner = ::GetWindow(progress, GW_OWNER);
        RECT p, d;
        ::GetWindowRect(progress, &p);
        ::GetWindowRect(dialog.m_hWnd, &d);
        inside.overTheDialog = p.left >= d.left && p.top >= d.top && p.right <= d.right && p.bottom <= d.bottom;
        inside.dialogEnabled = ::IsWindowEnabled(dialog.m_hWnd) != FALSE;

        uitest::Click(Item(IDOK));                // a second Install
        uitest::Click(Item(IDC_BROWSE));          // the file dialog
        uitest::Click(Item(IDC_MAKER_INFO));      // the maker box
        dialog.SendMessage(WM_SYSCOMMAND, IDM_ABOUT, 0);  // the About item
        uitest::Type(Item(IDC_TARGET_PATH), "junk");      // an edit of the path
        uitest::Click(Item(IDCANCEL));            // Exit
        dialog.SendMessage(WM_COMMAND, IDCANCEL, 0);      // Escape
        dialog.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);   // the close box
        dialog.SendMessage(WM_COMMAND, IDOK, 0);          // Enter
        inside.stillOpen = ::IsWindowVisible(dialog.m_hWnd) != FALSE;
        inside.field = dialog.targetPath.str();
    });
    uitest::Click(Item(IDOK));

    ASSERT_TRUE(inside.ran) << "the procedure never pumped";
    EXPECT_TRUE(inside.progressShown);
    EXPECT_EQ(inside.title, "Tavisto Installer");
    EXPECT_EQ(inside.message, "Installing...");
    EXPECT_EQ(inside.owner, dialog.m_hWnd);
    EXPECT_TRUE(inside.overTheDialog);
    EXPECT_FALSE(inside.dialogEnabled) << "the dialog takes no input meanwhile";
    EXPECT_TRUE(inside.stillOpen) << "Exit, Escape or the close box ended the dialog under the install";
    EXPECT_EQ(inside.field, target) << "the edit reached targetPath";

    // One box: the success message, after the procedure; nothing opened inside it.
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text, TEXT_INSTALL_DONE);
    EXPECT_FALSE(watcher.boxes[0].duringInstall);
    for (const Box& box : watcher.boxes) EXPECT_FALSE(box.duringInstall) << box.caption << ": " << box.text;
    EXPECT_EQ(uitest::TextOf(Item(IDC_TARGET_PATH)), target) << "the field shows the path again";
    EXPECT_EQ(dialog.targetPath.str(), target);
    EXPECT_FALSE(::IsWindowVisible(dialog.m_hWnd)) << "ended by the success";
    EXPECT_TRUE(ReadAll(target) == AsText(full.expectedNew)) << "the target is the full build";
}

// The system's shutdown-reason calls as the dialog makes them.
struct ReasonCalls {
    static inline HWND created = nullptr;
    static inline std::wstring reason;
    static inline HWND destroyed = nullptr;
    static BOOL WINAPI Create(HWND window, LPCWSTR text) {
        created = window;
        reason = text != nullptr ? text : L"<none>";
        return TRUE;
    }
    static BOOL WINAPI Destroy(HWND window) {
        destroyed = window;
        return TRUE;
    }
};

// A logoff or shutdown asks every top-level window; while the install runs the
// dialog says no, with its reason given to the system, and the install goes on
// to the end. Before and after, it lets the session end.
TEST_F(InstallCommand, WhileItRunsALogoffOrShutdownIsHeldOffWithItsReason) {
    BoxWatcher watcher(dialog);
    const mdftest::Built full = FullBuildPatch(demo);
    WritePatch(NAME_FIRST_PATCH, full.file);
    WritePatch(NAME_SECOND_PATCH, full.file);
    const tavisto::ui::ShutdownReasonFunctions system = tavisto::ui::shutdownReason;
    tavisto::ui::shutdownReason = {&ReasonCalls::Create, &ReasonCalls::Destroy};
    ReasonCalls::created = ReasonCalls::destroyed = nullptr;

    EXPECT_EQ(dialog.SendMessage(WM_QUERYENDSESSION, 0, 0), TRUE) << "before the install";
    struct Inside {
        bool ran = false;
        LRESULT shutdown = -1, logoff = -1;
        HWND reasonWindow = nullptr;
        std::wstring reason;
        bool reasonStillThere = false;
    } inside;
    uitest::PostStep([&] {
        inside.ran = true;
        inside.shutdown = dialog.SendMessage(WM_QUERYENDSESSION, 0, 0);
        inside.logoff = dialog.SendMessage(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        inside.reasonWindow = ReasonCalls::created;
        inside.reason = ReasonCalls::reason;
        inside.reasonStillThere = ReasonCalls::destroyed == nullptr;
    });
    uitest::Click(Item(IDOK));
    tavisto::ui::shutdownReason = system;

    ASSERT_TRUE(inside.ran) << "the procedure never pumped";
    EXPECT_EQ(inside.shutdown, FALSE) << "a shutdown while installing";
    EXPECT_EQ(inside.logoff, FALSE) << "a logoff while installing";
    EXPECT_EQ(inside.reasonWindow, dialog.m_hWnd);
    EXPECT_TRUE(inside.reason == L"Installing the full version of Vorlane. Please wait until it is done.");
    EXPECT_TRUE(inside.reasonStillThere);
    EXPECT_EQ(ReasonCalls::destroyed, dialog.m_hWnd) << "the reason stays after the install";
    EXPECT_EQ(dialog.SendMessage(WM_QUERYENDSESSION, 0, 0), TRUE) << "after the install";
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text, TEXT_INSTALL_DONE);
    EXPECT_TRUE(ReadAll(target) == AsText(full.expectedNew)) << "the target is the full build";
}

// The result's message belongs in front, over the dialog: when the procedure
// returns, activation and the foreground are still the dialog's, not another
// program's that took them when the progress window went.
TEST_F(InstallCommand, WhenTheProcedureReturnsTheDialogIsActiveAndInFront) {
    const setuptest::ActivationWitness witness;
    ASSERT_NE(witness.window(), nullptr);
    const mdftest::Built full = FullBuildPatch(demo);
    mdftest::Bytes broken = full.file;
    broken[mdftest::field::kNewCrc] ^= 0x01;  // NEW won't verify
    WritePatch(NAME_SECOND_PATCH, full.file);

    const struct {
        const char* name;
        const mdftest::Bytes& oldPatch;
        install::InstallResult result;
    } cases[] = {
        {"the engine fails", broken, install::kInstallFailed},
        {"the upgrade", full.file, install::kInstallOk},
    };
    for (const auto& c : cases) {
        WritePatch(NAME_FIRST_PATCH, c.oldPatch);
        ASSERT_TRUE(uitest::WaitFor([&] {
            uitest::Pump();
            ::SetForegroundWindow(dialog.m_hWnd);
            return ::GetForegroundWindow() == dialog.m_hWnd;
        })) << c.name;
        ::SetFocus(Item(IDC_TARGET_PATH));
        witness.Reset();
        EXPECT_EQ(dialog.RunInstall(), c.result) << c.name;
        EXPECT_EQ(::GetActiveWindow(), dialog.m_hWnd) << c.name;
        EXPECT_EQ(::GetForegroundWindow(), dialog.m_hWnd) << c.name;
        EXPECT_TRUE(::IsWindowEnabled(dialog.m_hWnd)) << c.name;
        EXPECT_EQ(witness.Count(), 0) << c.name;
    }
    EXPECT_TRUE(ReadAll(target) == AsText(full.expectedNew)) << "the target is the full build";
}

TEST_F(InstallCommand, AfterAFailureTheDialogTakesInputAgainAndInstallRunsAnew) {
    BoxWatcher watcher(dialog);
    const mdftest::Built full = FullBuildPatch(demo);
    mdftest::Bytes broken = full.file;
    broken[mdftest::field::kNewCrc] ^= 0x01;
    WritePatch(NAME_FIRST_PATCH, broken);
    WritePatch(NAME_SECOND_PATCH, broken);
    ::SetFocus(Item(IDC_TARGET_PATH));
    uitest::Click(Item(IDOK));
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text.substr(0, 17), "Error occured whi");
    EXPECT_TRUE(::IsWindowEnabled(dialog.m_hWnd));
    EXPECT_TRUE(::IsWindowEnabled(Item(IDOK)));
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_BROWSE)));
    EXPECT_TRUE(ReadAll(target) == AsText(demo)) << "the target is unchanged";

    // The user's next edit is taken again.
    ::SendMessageA(Item(IDC_TARGET_PATH), EM_SETSEL, 0, -1);
    uitest::Type(Item(IDC_TARGET_PATH), target);
    EXPECT_EQ(dialog.targetPath.str(), target);

    WritePatch(NAME_FIRST_PATCH, full.file);
    watcher.boxes.clear();
    uitest::Click(Item(IDOK));
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text, TEXT_INSTALL_DONE);
    EXPECT_TRUE(ReadAll(target) == AsText(full.expectedNew)) << "the target is the full build";
}

}  // namespace
