// Helpers for driving windows of this process from a test: steps that run
// inside a modal loop, finding dialogs, typing and reading pixels.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "test_files.h"

namespace uitest {

// Queues a step that runs from the thread's message loop, in queueing order: the
// next modal loop that takes messages (a dialog's, a message box's) runs it.
void PostStep(std::function<void()> step);

// Handles pending messages of this thread without waiting.
void Pump();

// The top-level dialog of this thread with the caption, or none. A modal dialog
// made invisible shows only once its loop is idle, so visibility is not asked.
HWND FindDialog(const char* caption);
// The top-level dialog of this thread owned by owner, or none.
HWND FindOwnedDialog(HWND owner);

// Queues a step that runs with the dialog of that caption once it exists. When it
// does not come, the test fails and the thread's active modal dialog is ended, so
// a missing dialog never leaves the test waiting.
void OnDialog(const char* caption, std::function<void(HWND)> step);

// The text of a window, by WM_GETTEXT, so it works for other processes' controls.
std::string TextOf(HWND hwnd);

// Types text into a control as keystrokes arrive: one WM_CHAR per character.
void Type(HWND control, const std::string& text);

// Presses a push button the way a click does (BM_CLICK).
void Click(HWND button);

// Reads the colours of a window's client area, painted as it is now.
struct Pixels {
    int width = 0;
    int height = 0;
    std::basic_string<COLORREF> data;
    COLORREF At(int x, int y) const { return data[static_cast<size_t>(y) * width + x]; }
    int Count(COLORREF colour) const;
};
Pixels ReadClient(HWND hwnd);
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

// How to start a program: its command line and its current folder (this
// process's when empty).
struct ProgramStart {
    std::string command;
    std::string folder;
};
// Starts it; false (and the reason recorded as a test failure) when it could not.
bool StartProgram(const ProgramStart& start, PROCESS_INFORMATION* process);
// The same with a command and folder in UTF-16, for names no ANSI code page spells.
bool StartProgram(const std::wstring& command, const std::wstring& folder, PROCESS_INFORMATION* process);
// This process's ANSI text in UTF-16, and back.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// The paths of the modules loaded in a running process, the program first.
std::vector<std::string> ModulesOf(DWORD process);

// A key under HKEY_LOCAL_MACHINE removed when the object ends, whatever it held.
class ScopedMachineKey {
public:
    explicit ScopedMachineKey(std::string subkey);
    ~ScopedMachineKey();
    ScopedMachineKey(const ScopedMachineKey&) = delete;
    ScopedMachineKey& operator=(const ScopedMachineKey&) = delete;
    // Stores a value of the type with exactly these bytes.
    bool Set(const char* name, DWORD type, const void* data, DWORD size);
    // Stores a text (REG_SZ) given in UTF-16, whatever the ANSI code page can spell.
    bool SetText(const char* name, const std::wstring& text);

private:
    std::string subkey_;
};

using testsupport::Exists;
using testsupport::ReadAll;
using testsupport::WriteAll;
using TempFolder = testsupport::TempFolder;

}  // namespace uitest
