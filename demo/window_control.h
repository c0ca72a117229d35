// Windows of any process read and driven from outside, as a person would:
// found by caption, their text and pixels read, real clicks and keys sent.
// Free of any test framework, so the demo's drive_setup.exe runs on it too.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace uitest {

// The text of a window, by WM_GETTEXT, so it works for other processes' controls.
std::string TextOf(HWND hwnd);

// Colours read from the screen or a window, row by row.
struct Pixels {
    int width = 0;
    int height = 0;
    std::basic_string<COLORREF> data;
    COLORREF At(int x, int y) const { return data[static_cast<size_t>(y) * width + x]; }
    int Count(COLORREF colour) const;
};
// The screen under a window, whichever process it belongs to.
Pixels ReadScreen(HWND hwnd);

// Waits (never measures) until the condition holds, a minute at most; false if
// it never does.
bool WaitFor(const std::function<bool()>& condition);

// A Unix path as Wine's drive Z: shows it; a Windows path unchanged.
std::string WindowsPath(std::string path);

// Saves the screen under the window as screenshots\NAME.bmp in the current folder.
void Screenshot(HWND hwnd, const std::string& name);

// The visible top-level window of the process with the caption (and owner, when
// given), or none.
HWND FindProcessWindow(DWORD process, const char* caption, HWND owner = nullptr);

// Real input, as the mouse and the keyboard give it, sent in one go so that
// nothing comes between its events.
class InputBatch {
public:
    // A left click at the centre of the window (a control, say).
    InputBatch& Click(HWND window);
    InputBatch& Key(WORD key);
    // The key with a modifier held, e.g. Alt+F4.
    InputBatch& Chord(WORD modifier, WORD key);
    InputBatch& Text(const std::string& upperCaseLettersAndDigits);
    // Any characters, typed as themselves whatever the keyboard layout.
    InputBatch& Chars(const std::string& text);
    // The number of events the system took.
    UINT Send();

private:
    std::basic_string<INPUT> inputs_;
};

// This process's ANSI text in UTF-16, and back.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// Starts a program with a command and folder in UTF-16 (this process's folder
// when empty); false, with GetLastError set, when it could not.
bool StartProcess(const std::wstring& command, const std::wstring& folder, PROCESS_INFORMATION* process);

}  // namespace uitest
