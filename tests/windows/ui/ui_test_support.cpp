#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <deque>
#include <utility>
#include <vector>

namespace uitest {

namespace {

std::deque<std::function<void()>>& Steps() {
    static std::deque<std::function<void()>> steps;
    return steps;
}

LRESULT CALLBACK StepProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP && !Steps().empty()) {
        auto step = std::move(Steps().front());
        Steps().pop_front();
        step();
        return 0;
    }
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND StepWindow() {
    static HWND window = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = StepProc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = "TavistoTestSteps";
        ::RegisterClassA(&wc);
        return ::CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                 nullptr);
    }();
    return window;
}

struct Search {
    const char* caption;
    HWND owner;
    HWND found;
};

bool IsDialogClass(HWND hwnd) {
    char name[16];
    return ::GetClassNameA(hwnd, name, sizeof name) > 0 && std::string(name) == "#32770";
}

BOOL CALLBACK FindProc(HWND hwnd, LPARAM lParam) {
    auto* search = reinterpret_cast<Search*>(lParam);
    if (!IsDialogClass(hwnd)) return TRUE;
    if (search->caption != nullptr && TextOf(hwnd) != search->caption) return TRUE;
    if (search->owner != nullptr && ::GetWindow(hwnd, GW_OWNER) != search->owner) return TRUE;
    search->found = hwnd;
    return FALSE;
}

HWND Find(const char* caption, HWND owner) {
    Search search{caption, owner, nullptr};
    ::EnumThreadWindows(::GetCurrentThreadId(), FindProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

void PostStep(std::function<void()> step) {
    Steps().push_back(std::move(step));
    ::PostMessageA(StepWindow(), WM_APP, 0, 0);
}

void Pump() {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

HWND FindDialog(const char* caption) { return Find(caption, nullptr); }

namespace {
void TryDialog(std::string caption, std::function<void(HWND)> step, int triesLeft) {
    if (HWND dialog = FindDialog(caption.c_str())) {
        step(dialog);
        return;
    }
    if (triesLeft > 0) {
        PostStep([caption, step, triesLeft] { TryDialog(caption, step, triesLeft - 1); });
        return;
    }
    ADD_FAILURE() << "no dialog \"" << caption << "\" came";
    if (HWND active = ::GetActiveWindow()) ::EndDialog(active, IDCANCEL);
}
}  // namespace

void OnDialog(const char* caption, std::function<void(HWND)> step) {
    PostStep([caption = std::string(caption), step = std::move(step)] { TryDialog(caption, step, 100); });
}
HWND FindOwnedDialog(HWND owner) { return Find(nullptr, owner); }

void Type(HWND control, const std::string& text) {
    for (char c : text) ::SendMessageA(control, WM_CHAR, static_cast<unsigned char>(c), 1);
}

void Click(HWND button) { ::SendMessageA(button, BM_CLICK, 0, 0); }

Pixels ReadClient(HWND hwnd) {
    ::UpdateWindow(hwnd);
    Pixels pixels;
    RECT r;
    ::GetClientRect(hwnd, &r);
    pixels.width = r.right;
    pixels.height = r.bottom;
    HDC dc = ::GetDC(hwnd);
    pixels.data.reserve(static_cast<size_t>(r.right) * r.bottom);
    for (int y = 0; y < r.bottom; ++y)
        for (int x = 0; x < r.right; ++x) pixels.data.push_back(::GetPixel(dc, x, y));
    ::ReleaseDC(hwnd, dc);
    return pixels;
}

bool StartProgram(const std::wstring& command, const std::wstring& folder, PROCESS_INFORMATION* process) {
    if (StartProcess(command, folder, process)) return true;
    ADD_FAILURE() << "can't start " << Narrow(command) << " (error " << ::GetLastError() << ")";
    return false;
}

bool StartProgram(const ProgramStart& start, PROCESS_INFORMATION* process) {
    return StartProgram(Widen(start.command), Widen(start.folder), process);
}

std::vector<std::string> ModulesOf(DWORD process) {
    std::vector<std::string> modules;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process);
    if (snapshot == INVALID_HANDLE_VALUE) return modules;
    MODULEENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Module32First(snapshot, &entry); more; more = ::Module32Next(snapshot, &entry))
        modules.emplace_back(entry.szExePath);
    ::CloseHandle(snapshot);
    return modules;
}

ScopedMachineKey::ScopedMachineKey(std::string subkey) : subkey_(std::move(subkey)) {
    ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, subkey_.c_str());
}

ScopedMachineKey::~ScopedMachineKey() { ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, subkey_.c_str()); }

bool ScopedMachineKey::Set(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG r = ::RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

bool ScopedMachineKey::SetText(const char* name, const std::wstring& text) {
    HKEY key;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const std::wstring value = Widen(name);
    LONG r = ::RegSetValueExW(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

ScopedSystemColours::ScopedSystemColours(const std::vector<Colour>& colours) {
    std::vector<COLORREF> values;
    for (const Colour& c : colours) {
        elements_.push_back(c.element);
        saved_.push_back(::GetSysColor(c.element));
        values.push_back(c.value);
    }
    ok_ = ::SetSysColors(static_cast<int>(elements_.size()), elements_.data(), values.data()) != FALSE;
}

ScopedSystemColours::~ScopedSystemColours() {
    ::SetSysColors(static_cast<int>(elements_.size()), elements_.data(), saved_.data());
}

}  // namespace uitest
