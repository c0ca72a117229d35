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
#include "window_control.h"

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

// Types text into a control as keystrokes arrive: one WM_CHAR per character.
void Type(HWND control, const std::string& text);

// Presses a push button the way a click does (BM_CLICK).
void Click(HWND button);

// The colours of a window's client area, painted as it is now.
Pixels ReadClient(HWND hwnd);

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

// The session's system colours set for the object's life, as a change of theme
// sets them (every window is told), and put back as they were when it ends.
// They are the whole session's: only tests that hold the display may use it.
class ScopedSystemColours {
public:
    struct Colour {
        int element;  // COLOR_*
        COLORREF value;
    };
    explicit ScopedSystemColours(const std::vector<Colour>& colours);
    ~ScopedSystemColours();
    ScopedSystemColours(const ScopedSystemColours&) = delete;
    ScopedSystemColours& operator=(const ScopedSystemColours&) = delete;
    bool ok() const { return ok_; }

private:
    std::vector<int> elements_;
    std::vector<COLORREF> saved_;
    bool ok_ = false;
};

// Windows' "High Contrast Black": white text on a black face and background.
inline const std::vector<ScopedSystemColours::Colour> kHighContrast = {
    {COLOR_BTNFACE, RGB(0, 0, 0)}, {COLOR_BTNTEXT, RGB(255, 255, 255)},
    {COLOR_WINDOW, RGB(0, 0, 0)}, {COLOR_WINDOWTEXT, RGB(255, 255, 255)}};

using testsupport::Exists;
using testsupport::ReadAll;
using testsupport::WriteAll;
using TempFolder = testsupport::TempFolder;

}  // namespace uitest
