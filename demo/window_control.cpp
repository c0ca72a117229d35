#include "window_control.h"

#include <vector>

namespace uitest {

std::string TextOf(HWND hwnd) {
    auto length = ::SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0);
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    auto n = ::SendMessageA(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    return std::string(buffer.data(), static_cast<size_t>(n));
}

int Pixels::Count(COLORREF colour) const {
    int n = 0;
    for (COLORREF c : data) n += c == colour ? 1 : 0;
    return n;
}

bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 6000; ++i) {
        if (condition()) return true;
        ::Sleep(10);
    }
    return condition();
}

std::string WindowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

void Screenshot(HWND hwnd, const std::string& name) {
    ::CreateDirectoryA("screenshots", nullptr);
    RECT r;
    ::GetWindowRect(hwnd, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    ::GdiFlush();
    const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    const DWORD size = stride * static_cast<DWORD>(h);
    BITMAPFILEHEADER file{0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + size), 0,
                          0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
    HANDLE out = ::CreateFileA(("screenshots\\" + name + ".bmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               0, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
        DWORD n;
        ::WriteFile(out, &file, sizeof file, &n, nullptr);
        ::WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &n, nullptr);
        ::WriteFile(out, bits, size, &n, nullptr);
        ::CloseHandle(out);
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
}

namespace {
struct ProcessSearch {
    DWORD process;
    const char* caption;
    HWND owner;
    HWND found;
};

BOOL CALLBACK FindInProcess(HWND hwnd, LPARAM lParam) {
    auto* s = reinterpret_cast<ProcessSearch*>(lParam);
    DWORD process = 0;
    ::GetWindowThreadProcessId(hwnd, &process);
    if (process != s->process || !::IsWindowVisible(hwnd)) return TRUE;
    if (TextOf(hwnd) != s->caption) return TRUE;
    if (s->owner != nullptr && ::GetWindow(hwnd, GW_OWNER) != s->owner) return TRUE;
    s->found = hwnd;
    return FALSE;
}

INPUT MouseInput(DWORD flags, LONG x = 0, LONG y = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = x;
    input.mi.dy = y;
    input.mi.dwFlags = flags;
    return input;
}

INPUT KeyInput(WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}
}  // namespace

HWND FindProcessWindow(DWORD process, const char* caption, HWND owner) {
    ProcessSearch s{process, caption, owner, nullptr};
    ::EnumWindows(FindInProcess, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

InputBatch& InputBatch::Click(HWND window) {
    RECT r;
    ::GetWindowRect(window, &r);
    // Absolute positions run from 0 to 65535 across the screen.
    const LONG width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
    const LONG x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    inputs_.push_back(MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, (x * 65536 + width - 1) / width,
                                 (y * 65536 + height - 1) / height));
    inputs_.push_back(MouseInput(MOUSEEVENTF_LEFTDOWN));
    inputs_.push_back(MouseInput(MOUSEEVENTF_LEFTUP));
    return *this;
}

InputBatch& InputBatch::Key(WORD key) {
    inputs_.push_back(KeyInput(key, false));
    inputs_.push_back(KeyInput(key, true));
    return *this;
}

InputBatch& InputBatch::Chord(WORD modifier, WORD key) {
    inputs_.push_back(KeyInput(modifier, false));
    Key(key);
    inputs_.push_back(KeyInput(modifier, true));
    return *this;
}

InputBatch& InputBatch::Text(const std::string& text) {
    for (char c : text) Key(static_cast<WORD>(static_cast<unsigned char>(c)));
    return *this;
}

InputBatch& InputBatch::Chars(const std::string& text) {
    for (char c : text) {
        for (bool up : {false, true}) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wScan = static_cast<unsigned char>(c);
            input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
            inputs_.push_back(input);
        }
    }
    return *this;
}

UINT InputBatch::Send() {
    const UINT sent = ::SendInput(static_cast<UINT>(inputs_.size()), inputs_.data(), sizeof(INPUT));
    inputs_.clear();
    return sent;
}

Pixels ReadScreen(HWND hwnd) {
    Pixels pixels;
    RECT r;
    ::GetWindowRect(hwnd, &r);
    pixels.width = r.right - r.left;
    pixels.height = r.bottom - r.top;
    if (pixels.width <= 0 || pixels.height <= 0) return Pixels{};
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    // Top-down, 32 bits per pixel: rows in reading order, one word per pixel.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), pixels.width, -pixels.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, pixels.width, pixels.height, screen, r.left, r.top, SRCCOPY);
    ::GdiFlush();
    const auto* words = static_cast<const DWORD*>(bits);
    pixels.data.reserve(static_cast<size_t>(pixels.width) * pixels.height);
    for (int i = 0; i < pixels.width * pixels.height; ++i) {
        const DWORD w = words[i];  // 0x00RRGGBB
        pixels.data.push_back(RGB((w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF));
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return pixels;
}

std::wstring Widen(const std::string& text) {
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    const int n =
        ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
    return narrow;
}

bool StartProcess(const std::wstring& command, const std::wstring& folder, PROCESS_INFORMATION* process) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = command;
    return ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            folder.empty() ? nullptr : folder.c_str(), &startup, process) != FALSE;
}

}  // namespace uitest
