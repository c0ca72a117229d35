#include "setup_control.h"

#include <tlhelp32.h>

#include <functional>

#include "window_control.h"

namespace setuptest {

namespace {

bool Ended(const PROCESS_INFORMATION& process) { return ::WaitForSingleObject(process.hProcess, 0) != WAIT_TIMEOUT; }

// Real input, with RAISED (when given) above the others before each go, sent
// until TAKEN holds: Wine may drop a click or a key that comes right after a
// window appeared. Each go is given WAIT milliseconds; false when the input
// can't be sent or none is taken.
bool InputUntil(HWND raised, const std::function<UINT()>& send, UINT events, int attempts, int wait,
                const std::function<bool()>& taken) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (raised != nullptr) RaiseAboveOthers(raised);
        if (send() != events) return false;
        for (int waited = 0; waited < wait; waited += 10) {
            if (taken()) return true;
            ::Sleep(10);
        }
    }
    return false;
}

// Real clicks on CONTROL until TAKEN holds.
bool ClickUntil(HWND raised, HWND control, int attempts, int wait, const std::function<bool()>& taken) {
    return InputUntil(raised, [&] { return uitest::InputBatch().Click(control).Send(); }, 3u, attempts, wait, taken);
}

// What shows that Install was taken: the dialog disabled, the progress window
// or a message up, or the program ended.
bool InstallTaken(const PROCESS_INFORMATION& process, HWND main) {
    return ::IsWindowEnabled(main) == FALSE || Ended(process) ||
           uitest::FindProcessWindow(process.dwProcessId, kProgressTitle, main) != nullptr ||
           uitest::FindProcessWindow(process.dwProcessId, kMessageTitle, main) != nullptr;
}

}  // namespace

Message ReadMessage(HWND box) {
    Message m;
    m.box = box;
    HWND icon = nullptr, child = nullptr;
    while ((child = ::FindWindowExA(box, child, "Static", nullptr)) != nullptr) {
        if ((::GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            icon = child;
        else if (!uitest::TextOf(child).empty())
            m.text = uitest::TextOf(child);
    }
    if (icon == nullptr) return m;
    for (int attempt = 0; attempt < 200; ++attempt) {
        m.orange = m.blue = 0;
        for (COLORREF c : uitest::ReadScreen(icon).data) {
            m.orange += GetRValue(c) > GetBValue(c) + 100 ? 1 : 0;
            m.blue += GetBValue(c) > GetRValue(c) + 60 ? 1 : 0;
        }
        if (m.orange + m.blue > 0) break;
        ::Sleep(10);
    }
    return m;
}

bool LaunchSetup(const std::wstring& folder, PROCESS_INFORMATION* process, HWND* main, std::string* why) {
    if (!uitest::StartProcess(L"\"" + folder + L"Setup.exe\"", folder, process)) {
        *why = "can't start " + uitest::Narrow(folder) + "Setup.exe (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    if (!uitest::WaitFor([&] {
            return (*main = uitest::FindProcessWindow(process->dwProcessId, kCaption)) != nullptr;
        })) {
        *why = "no main window";
        return false;
    }
    // Ready for input once its modal loop takes messages.
    ::WaitForInputIdle(process->hProcess, 60000);
    return true;
}

DWORD ChildRunning(DWORD parent, const char* image) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = ::Process32First(snapshot, &entry); more && found == 0; more = ::Process32Next(snapshot, &entry))
        if (entry.th32ParentProcessID == parent && lstrcmpiA(entry.szExeFile, image) == 0) found = entry.th32ProcessID;
    ::CloseHandle(snapshot);
    return found;
}

bool LaunchDownload(const std::wstring& file, const std::wstring& folder, PROCESS_INFORMATION* launcher,
                    PROCESS_INFORMATION* process, HWND* main, std::string* why) {
    if (!uitest::StartProcess(L"\"" + file + L"\"", folder, launcher)) {
        *why = "can't start " + uitest::Narrow(file) + " (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    // The launcher's own messages have its file's name without the extension as their caption.
    std::string caption = uitest::Narrow(file.substr(file.find_last_of(L"\\/") + 1));
    caption.resize(caption.find_last_of('.'));
    DWORD setup = 0;
    HWND told = nullptr;
    const bool up = uitest::WaitFor([&] {
        if ((told = uitest::FindProcessWindow(launcher->dwProcessId, caption.c_str())) != nullptr) return true;
        setup = ChildRunning(launcher->dwProcessId, "Setup.exe");
        return setup != 0 && (*main = uitest::FindProcessWindow(setup, kCaption)) != nullptr;
    });
    if (told != nullptr) {
        *why = "the download says: " + ReadMessage(told).text;
        return false;
    }
    if (!up) {
        *why = setup == 0 ? "the download started no Setup.exe" : "Setup.exe shows no dialog";
        return false;
    }
    *process = PROCESS_INFORMATION{};
    process->hProcess = ::OpenProcess(PROCESS_ALL_ACCESS, FALSE, setup);
    process->dwProcessId = setup;
    process->dwThreadId = ::GetWindowThreadProcessId(*main, nullptr);
    if (process->hProcess == nullptr) {
        *why = "can't open Setup.exe's process (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    ::WaitForInputIdle(process->hProcess, 60000);
    return true;
}

void RaiseAboveOthers(HWND window) {
    ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetForegroundWindow(window);
}

bool ClickUntilFocused(DWORD thread, HWND control) {
    // A click into an edit field clears its selection: the sign that it counted,
    // also where the field had the focus already (the path field from the start).
    char cls[16] = {};
    ::GetClassNameA(control, cls, sizeof cls);
    const bool edit = ::lstrcmpiA(cls, "Edit") == 0;
    return InputUntil(
        nullptr,
        [&] {
            if (edit) ::SendMessageA(control, EM_SETSEL, 0, -1);
            return uitest::InputBatch().Click(control).Send();
        },
        3u, 20, 500,
        [&] {
            // Keys go to the foreground window's thread: a control that has its
            // thread's focus in a window that lost the foreground gets none of them.
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            if (!::GetGUIThreadInfo(thread, &info) || info.hwndFocus != control) return false;
            if (::GetForegroundWindow() != ::GetAncestor(control, GA_ROOT)) return false;
            const DWORD selection = static_cast<DWORD>(::SendMessageA(control, EM_GETSEL, 0, 0));
            return !edit || LOWORD(selection) == HIWORD(selection);
        });
}

bool TypeUntilShown(DWORD thread, HWND field, const std::string& text) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        RaiseAboveOthers(::GetAncestor(field, GA_ROOT));
        if (!ClickUntilFocused(thread, field)) return false;
        ::SendMessageA(field, EM_SETSEL, 0, -1);
        if (uitest::InputBatch().Chars(text).Send() != 2 * text.size()) return false;
        for (int waited = 0; waited < 10000; waited += 10) {
            if (uitest::TextOf(field) == text) return true;
            ::Sleep(10);
        }
    }
    return false;
}

bool PressInstall(const PROCESS_INFORMATION& process, HWND main) {
    return ClickUntil(main, ::GetDlgItem(main, IDOK), 10, 3000, [&] { return InstallTaken(process, main); });
}

bool PressEnter(const PROCESS_INFORMATION& process, HWND main) {
    return InputUntil(main, [] { return uitest::InputBatch().Key(VK_RETURN).Send(); }, 2u, 10, 3000, [&] {
        return InstallTaken(process, main) || ::GetLastActivePopup(main) != main;
    });
}

std::string WhatShows(const PROCESS_INFORMATION& process, HWND main) {
    if (Ended(process)) {
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        return "the program ended (exit code " + std::to_string(code) + ")";
    }
    if (uitest::FindProcessWindow(process.dwProcessId, kProgressTitle, main) != nullptr)
        return "the progress window is still up";
    if (::IsWindowEnabled(main) != FALSE) return "the dialog takes input, as if Install was never pressed";
    return "the dialog is disabled with no window of the program over it";
}

HWND AwaitMessageBox(const PROCESS_INFORMATION& process, HWND main) {
    HWND box = nullptr;
    if (!uitest::WaitFor([&] {
            return (box = uitest::FindProcessWindow(process.dwProcessId, kMessageTitle, main)) != nullptr;
        }))
        return nullptr;
    ::WaitForInputIdle(process.hProcess, 60000);
    ::RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ::WaitForInputIdle(process.hProcess, 60000);
    return box;
}

bool Answer(HWND box, int button, bool retry) {
    HWND control = ::GetDlgItem(box, button);
    if (control == nullptr) return false;
    // Without RETRY, one click and a minute for the box to close.
    return ClickUntil(box, control, retry ? 10 : 1, retry ? 3000 : 60000, [&] { return !::IsWindow(box); });
}

}  // namespace setuptest
