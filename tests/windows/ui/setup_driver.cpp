#include "setup_driver.h"

#include <cstdint>

#include "resource.h"

namespace setuptest {

std::string AsText(const mdftest::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

mdftest::Bytes DemoBuild() {
    mdftest::Bytes demo;
    for (int i = 0; i < 3000; ++i) demo.push_back(static_cast<std::uint8_t>(i * 7 + i / 13));
    return demo;
}

mdftest::Built FullBuildPatch(const mdftest::Bytes& old) {
    mdftest::PatchBuilder b(64);
    b.Owner("Zandrel Ltd.");
    for (int i = 0; i < 45; ++i) b.CopyOld();
    b.PatchOld(std::string(60, '1') + "0000", mdftest::ToBytes("FULL"));
    std::string literal = "the full version";
    literal.resize(64, '.');
    b.CopyLiteral(mdftest::ToBytes(literal));
    b.CopyOld(56);
    return b.Build(old);
}

Message ReadMessage(HWND box) {
    Message m;
    m.box = box;
    HWND child = nullptr;
    while ((child = ::FindWindowExA(box, child, "Static", nullptr)) != nullptr) {
        if ((::GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            const uitest::Pixels icon = uitest::ReadScreen(child);
            for (COLORREF c : icon.data) {
                m.orange += GetRValue(c) > GetBValue(c) + 100 ? 1 : 0;
                m.blue += GetBValue(c) > GetRValue(c) + 60 ? 1 : 0;
            }
        } else if (!uitest::TextOf(child).empty()) {
            m.text = uitest::TextOf(child);
        }
    }
    return m;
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
    if (::WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process_.hProcess, 99);
        ::WaitForSingleObject(process_.hProcess, 60000);
    }
    ::CloseHandle(process_.hProcess);
    ::CloseHandle(process_.hThread);
}

long ActivationWitness::Count() const {
    DWORD_PTR count = 0;
    if (window_ == nullptr || !::SendMessageTimeoutA(window_, WM_APP, 0, 0, SMTO_ABORTIFHUNG, 10000, &count))
        return -1;
    return static_cast<long>(count);
}

void ActivationWitness::Reset() const {
    DWORD_PTR ignored = 0;
    if (window_ != nullptr) ::SendMessageTimeoutA(window_, WM_APP + 1, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored);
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
    ASSERT_TRUE(key.Set("Path", REG_SZ, folder.c_str(), static_cast<DWORD>(folder.size() + 1)));
}

void SetupDriver::Launch() {
    const std::wstring folder = launchFolder.empty() ? uitest::Widen(program.path()) : launchFolder;
    ASSERT_TRUE(uitest::StartProgram(L"\"" + folder + L"Setup.exe\"", folder, &process));
    ASSERT_TRUE(uitest::WaitFor([&] { return (main = Find(kCaption)) != nullptr; })) << "no main window";
    // Ready for input once its modal loop takes messages.
    ::WaitForInputIdle(process.hProcess, 60000);
}

void SetupDriver::Start() {
    ASSERT_NO_FATAL_FAILURE(Launch());
    // Other tests open their windows on the same display, centred as this one
    // is: above them all, clicks reach this program's windows and no other's.
    RaiseAboveOthers(main);
    ASSERT_TRUE(uitest::WaitFor([&] { return ::IsWindowEnabled(Item(IDOK)) != FALSE; }));
    // A click into the path field only moves the focus, so it shows when clicks count.
    ASSERT_NO_FATAL_FAILURE(ClickUntilFocused(Item(IDC_TARGET_PATH)));
}

void SetupDriver::ClickUntilFocused(HWND control) {
    bool counted = false;
    for (int attempt = 0; attempt < 20 && !counted; ++attempt) {
        ASSERT_EQ(uitest::InputBatch().Click(control).Send(), 3u);
        for (int i = 0; i < 50 && !counted; ++i) {
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            counted = ::GetGUIThreadInfo(process.dwThreadId, &info) && info.hwndFocus == control;
            if (!counted) ::Sleep(10);
        }
    }
    ASSERT_TRUE(counted) << "clicks do not reach the program";
}

void SetupDriver::RaiseAboveOthers(HWND window) {
    ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetForegroundWindow(window);
}

Message SetupDriver::AwaitMessage(const std::string& shot) {
    HWND box = nullptr;
    if (!uitest::WaitFor([&] { return (box = MessageBoxUp()) != nullptr; })) {
        ADD_FAILURE() << "no message" << (shot.empty() ? "" : " (" + shot + ")");
        return Message{};
    }
    ::WaitForInputIdle(process.hProcess, 60000);
    ::RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ::WaitForInputIdle(process.hProcess, 60000);
    if (!shot.empty()) uitest::Screenshot(box, shot);
    return ReadMessage(box);
}

void SetupDriver::Confirm(const Message& message) {
    RaiseAboveOthers(message.box);
    ASSERT_EQ(uitest::InputBatch().Click(::GetDlgItem(message.box, IDOK)).Send(), 3u);
    ASSERT_TRUE(uitest::WaitFor([&] { return !::IsWindow(message.box); })) << "OK did not close the box";
}

void SetupDriver::ExpectDialogBack(const std::string& what, const std::string& field) {
    EXPECT_TRUE(uitest::WaitFor([&] { return ::IsWindowEnabled(main) != FALSE; })) << what << ": the dialog stays disabled";
    EXPECT_TRUE(Running()) << what << ": a failure ended the program";
    EXPECT_EQ(uitest::TextOf(Item(IDC_TARGET_PATH)), field) << what;
}

}  // namespace setuptest
