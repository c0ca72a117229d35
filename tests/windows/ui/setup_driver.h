// Setup.exe driven from outside (setup_control.h) as the black-box tests use
// it: the program copied into a folder of its own and started there, the
// product's registry entry, failures recorded; and the patch fixtures those
// tests install.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "install_results.h"
#include "mdf_builder.h"
#include "setup_control.h"
#include "ui_test_support.h"

namespace setuptest {

inline constexpr char kProductKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vorlane.exe";
inline constexpr const auto& kSideNames = tavisto::install::kSideFileNames;
inline constexpr const char* kDone = tavisto::install::OutcomeOf(tavisto::install::kInstallOk).message;

std::string AsText(const mdftest::Bytes& bytes);

// The reg.exe an installer of the kind runs: a 32-bit one's (this process's
// system folder, also under WOW64), or a 64-bit one's (system32 itself,
// through Sysnative; none unless this process runs under WOW64).
std::string RegExe(bool native64);
// reg.exe run with the arguments: true when it ended with exit code 0.
bool RunReg(const std::string& exe, const std::string& arguments);

// A stand-in for the demo build: 3000 bytes that repeat no block.
mdftest::Bytes DemoBuild();

// A patch from OLD (3000 bytes) to a full build: most blocks kept, some bytes
// replaced, some new ones; 48 operations, so the progress callback comes 10 times.
mdftest::Built FullBuildPatch(const mdftest::Bytes& old);

// The activation witness (activation_witness.exe) running in a process of its
// own: a window of another program on the display, which counts the times it
// is activated. Ended with the object.
class ActivationWitness {
public:
    ActivationWitness();
    ~ActivationWitness();
    ActivationWitness(const ActivationWitness&) = delete;
    ActivationWitness& operator=(const ActivationWitness&) = delete;

    // Its window, once it is up; none when it did not come (a failure recorded).
    HWND window() const { return window_; }
    // Activations since it started or since the last Reset; -1 without a window.
    long Count() const;
    void Reset() const;

private:
    PROCESS_INFORMATION process_{};
    HWND window_ = nullptr;
};

// A file opened by the test program, as a running program holds its executable.
class HeldOpen {
public:
    HeldOpen(const std::string& path, DWORD share)
        : handle_(::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~HeldOpen() { Close(); }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Close() {
        if (held()) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    // The file's bytes through this handle, which no sharing mode stands in the way of.
    std::string Content() const {
        std::string content;
        if (!held() || ::SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) != 0) return "<unreadable>";
        char buffer[65536];
        DWORD n = 0;
        while (::ReadFile(handle_, buffer, sizeof buffer, &n, nullptr) && n > 0) content.append(buffer, n);
        return content;
    }

private:
    HANDLE handle_;
};

class SetupDriver : public ::testing::Test {
protected:
    uitest::ScopedMachineKey key{kProductKey};
    uitest::TempFolder product;
    uitest::TempFolder program;
    PROCESS_INFORMATION process{};
    HWND main = nullptr;
    // The product executable in the product folder.
    std::string target;
    // Where Launch starts Setup.exe from, in UTF-16: the program folder unless a
    // test copies the program elsewhere.
    std::wstring launchFolder;

    // Both folders made, Setup.exe copied into the program folder.
    void SetUp() override;
    // A program still running is ended.
    void TearDown() override;

    // The product's entry: value Path holds the folder as given.
    void RegisterProduct(const std::string& folder);
    void RegisterProduct() { RegisterProduct(product.path()); }

    // Setup.exe started in its folder, its main window up and taking messages.
    void Launch();
    // Launched, raised above the other tests' windows, Install enabled, and real
    // clicks reaching it.
    void Start();
    // Real clicks into the control until it has the program's keyboard focus.
    void ClickUntilFocused(HWND control);
    // Text typed with real keys into an edit field over what it showed.
    void TypeInto(HWND field, const std::string& text);
    // Browse clicked, with the dialog raised, until the Open dialog shows
    // (Wine may drop the click), and the program idle with it up.
    void OpenWithBrowse(HWND* open);

    static void RaiseAboveOthers(HWND window) { setuptest::RaiseAboveOthers(window); }
    HWND Find(const char* caption, HWND owner = nullptr) const {
        return uitest::FindProcessWindow(process.dwProcessId, caption, owner);
    }
    HWND Item(int id) const { return ::GetDlgItem(main, id); }
    bool Running() const { return ::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; }
    bool Ended() const { return ::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0; }
    // The application's message box over the main dialog: its caption is the title.
    HWND MessageBoxUp() const { return Find(kMessageTitle, main); }

    // Install pressed until the click counts (setup_control.h).
    void PressInstall();
    // The message box once it shows, painted, saved as screenshots\SHOT.bmp
    // (unless SHOT is empty) and read; no box when none comes, a failure
    // recorded with what shows instead and a screenshot no-message-SHOT.
    Message AwaitMessage(const std::string& shot);
    // OK clicked; the box must close.
    void Confirm(const Message& message);
    // The box's button (IDRETRY, IDCANCEL) clicked; the box must close.
    void Answer(const Message& message, int button);
    // Exit clicked; the program must end.
    void Exit();
    // The ended program's exit code.
    DWORD ExitCode() const;
    // After a failed install's message: the dialog takes input again, the
    // program runs on and the path field shows the path.
    void ExpectDialogBack(const std::string& what, const std::string& field);
};

}  // namespace setuptest
