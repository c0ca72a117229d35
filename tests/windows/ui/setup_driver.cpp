#include "setup_driver.h"

#include <cstdint>

#include "resource.h"

namespace setuptest {

std::string AsText(const mdftest::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

mdftest::Bytes DemoBuild() {
    mdftest::Bytes demo;
    // Without i / 13 the bytes would repeat every 256, which is four blocks of 64; with it byte 0
    // is 0 but byte 256 is 19.
    for (int i = 0; i < 3000; ++i) demo.push_back(static_cast<std::uint8_t>(i * 7 + i / 13));
    return demo;
}

mdftest::Built FullBuildPatch(const mdftest::Bytes& old) {
    mdftest::PatchBuilder b(64);
    b.Owner("Zandrel Ltd.");
    // 45 blocks of 64 bytes reach offset 2880. The patched block ends at 2944, and the last copy
    // takes the 56 bytes left of 3000. The literal adds 64, so NEW has 3064 bytes.
    for (int i = 0; i < 45; ++i) b.CopyOld();
    // One digit per byte of the block: the four zeros mark the bytes that FULL replaces.
    b.PatchOld(std::string(60, '1') + "0000", mdftest::ToBytes("FULL"));
    std::string literal = "the full version";
    literal.resize(64, '.');
    b.CopyLiteral(mdftest::ToBytes(literal));
    b.CopyOld(56);
    return b.Build(old);
}

ActivationWitness::ActivationWitness() {
    if (!uitest::StartProgram({"\"" + uitest::WindowsPath(ACTIVATION_WITNESS_EXE) + "\"", ""}, &process_))
        return;
    if (!uitest::WaitFor([&] {
            return (window_ = uitest::FindProcessWindow(process_.dwProcessId, "Activation witness")) != nullptr;
        }))
        ADD_FAILURE() << "the activation witness shows no window";
    ::WaitForInputIdle(process_.hProcess, 60000);
}

ActivationWitness::~ActivationWitness() {
    if (process_.hProcess == nullptr) return;
    if (window_ != nullptr) ::PostMessageA(window_, WM_CLOSE, 0, 0);
    // TerminateProcess only requests the end, hence the second wait.
    if (::WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process_.hProcess, 99);
        ::WaitForSingleObject(process_.hProcess, 60000);
    }
    ::CloseHandle(process_.hProcess);
    ::CloseHandle(process_.hThread);
}

long ActivationWitness::Count() const {
    DWORD_PTR count = 0;
    // The timeout keeps a hung witness from blocking the test; -1 can't pass for a count of 0.
    if (window_ == nullptr || !::SendMessageTimeoutA(window_, WM_APP, 0, 0, SMTO_ABORTIFHUNG, 10000, &count))
        return -1;
    return static_cast<long>(count);
}

void ActivationWitness::Reset() const {
    DWORD_PTR ignored = 0;
    if (window_ != nullptr) ::SendMessageTimeoutA(window_, WM_APP + 1, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored);
}

std::string RegExe(bool native64) {
    char folder[MAX_PATH] = {};
    if (native64) {
        BOOL wow64 = FALSE;
        if (!::IsWow64Process(::GetCurrentProcess(), &wow64) || !wow64) return "";
        if (::GetWindowsDirectoryA(folder, MAX_PATH) == 0) return "";
        return std::string(folder) + "\\Sysnative\\reg.exe";
    }
    if (::GetSystemDirectoryA(folder, MAX_PATH) == 0) return "";
    return std::string(folder) + "\\reg.exe";
}

bool RunReg(const std::string& exe, const std::string& arguments) {
    PROCESS_INFORMATION p{};
    if (!uitest::StartProgram({"\"" + exe + "\" " + arguments, ""}, &p)) return false;
    DWORD code = 1;
    const bool ended = ::WaitForSingleObject(p.hProcess, 60000) == WAIT_OBJECT_0;
    ::GetExitCodeProcess(p.hProcess, &code);
    ::CloseHandle(p.hProcess);
    ::CloseHandle(p.hThread);
    return ended && code == 0;
}

void SetupDriver::SetUp() {
    ASSERT_FALSE(product.path().empty());
    ASSERT_FALSE(program.path().empty());
    ASSERT_TRUE(::CopyFileA(uitest::WindowsPath(SETUP_EXE).c_str(), (program.path() + "Setup.exe").c_str(), FALSE));
    target = product.path() + "vorlane.exe";
}

void SetupDriver::TearDown() {
    if (process.hProcess == nullptr) return;
    if (::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process.hProcess, 99);
        ::WaitForSingleObject(process.hProcess, 60000);
    }
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
}

void SetupDriver::RegisterProduct(const std::string& folder) {
    // The size of a REG_SZ value includes the terminating null.
    ASSERT_TRUE(key.Set("Path", REG_SZ, folder.c_str(), static_cast<DWORD>(folder.size() + 1)));
}

void SetupDriver::Launch() {
    const std::wstring folder = launchFolder.empty() ? uitest::Widen(program.path()) : launchFolder;
    std::string why;
    ASSERT_TRUE(LaunchSetup(folder, &process, &main, &why)) << why;
}

void SetupDriver::Start() {
    // A fatal failure inside Launch returns only from Launch, so it has to be checked here.
    ASSERT_NO_FATAL_FAILURE(Launch());
    // Other tests open their windows on the same display, centred as this one
    // is: above them all, clicks reach this program's windows and no other's.
    RaiseAboveOthers(main);
    ASSERT_TRUE(uitest::WaitFor([&] { return ::IsWindowEnabled(Item(IDOK)) != FALSE; }));
    // A click into the path field moves only its caret, so it shows when clicks count.
    ASSERT_NO_FATAL_FAILURE(ClickUntilFocused(Item(IDC_TARGET_PATH)));
}

void SetupDriver::ClickUntilFocused(HWND control) {
    // Keyboard focus belongs to a thread, hence the thread id. Unqualified, the name would find
    // this member.
    ASSERT_TRUE(setuptest::ClickUntilFocused(process.dwThreadId, control)) << "clicks do not reach the program";
}

void SetupDriver::TypeInto(HWND field, const std::string& text) {
    ASSERT_TRUE(setuptest::TypeUntilShown(process.dwThreadId, field, text))
        << "the field shows \"" << uitest::TextOf(field) << "\", not \"" << text << "\"; the foreground window is \""
        << uitest::TextOf(::GetForegroundWindow()) << "\"";
}

void SetupDriver::OpenWithBrowse(HWND* open) {
    *open = nullptr;
    for (int attempt = 0; attempt < 10 && *open == nullptr; ++attempt) {
        RaiseAboveOthers(main);
        ASSERT_EQ(uitest::InputBatch().Click(Item(IDC_BROWSE)).Send(), 3u);
        for (int i = 0; i < 300 && (*open = Find("Open", main)) == nullptr; ++i) ::Sleep(10);
    }
    // A dialog slow to come (its libraries loading under load) gets a minute more.
    if (*open == nullptr) uitest::WaitFor([&] { return (*open = Find("Open", main)) != nullptr; });
    ASSERT_NE(*open, nullptr) << "Browse opened no Open dialog";
    ::WaitForInputIdle(process.hProcess, 60000);
}

void SetupDriver::PressInstall() {
    ASSERT_TRUE(setuptest::PressInstall(process, main))
        << "Install clicked, and no click counts: " << WhatShows(process, main);
}

Message SetupDriver::AwaitMessage(const std::string& shot) {
    const HWND box = AwaitMessageBox(process, main);
    if (box == nullptr) {
        const std::string shows = WhatShows(process, main);
        if (Running()) uitest::Screenshot(main, "no-message-" + (shot.empty() ? std::string("unnamed") : shot));
        ADD_FAILURE() << "no message" << (shot.empty() ? "" : " (" + shot + ")") << ": " << shows;
        return Message{};
    }
    if (!shot.empty()) uitest::Screenshot(box, shot);
    return ReadMessage(box);
}

void SetupDriver::Confirm(const Message& message) {
    ASSERT_TRUE(setuptest::Confirm(message.box)) << "OK did not close the box";
}

void SetupDriver::Answer(const Message& message, int button) {
    ASSERT_TRUE(setuptest::Answer(message.box, button)) << "button " << button << " did not close the box";
}

void SetupDriver::Exit() {
    ::PostMessageA(Item(IDCANCEL), BM_CLICK, 0, 0);
    ASSERT_TRUE(Ended()) << "Exit did not end the program";
}

DWORD SetupDriver::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(process.hProcess, &code);
    return code;
}

void SetupDriver::ExpectDialogBack(const std::string& what, const std::string& field) {
    EXPECT_TRUE(uitest::WaitFor([&] { return ::IsWindowEnabled(main) != FALSE; })) << what << ": the dialog stays disabled";
    // Tells a program that ended from a dialog left disabled, as both fail the check above.
    EXPECT_TRUE(Running()) << what << ": a failure ended the program";
    EXPECT_EQ(uitest::TextOf(Item(IDC_TARGET_PATH)), field) << what;
}

}  // namespace setuptest
