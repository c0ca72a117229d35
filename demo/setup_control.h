// Setup.exe driven from outside as a person drives it: started in its folder,
// its main dialog found and raised, real clicks sent until they count, its
// message box read (text and icon) and confirmed with OK. Free of any test
// framework: the black-box tests and the demo's drive_setup.exe share it.
#pragma once

#include <windows.h>

#include <string>

#include "install_names.h"

namespace setuptest {

inline constexpr char kCaption[] = "Zandrel Tavisto Installer";
// The application's title, the caption of its message boxes.
inline constexpr char kMessageTitle[] = "Setup";
inline constexpr char kProgressTitle[] = TEXT_PROGRESS_TITLE;

// What a message box shows.
struct Message {
    HWND box = nullptr;
    std::string text;
    // Pixels of its icon: the exclamation mark's triangle is orange, the
    // information sign's circle blue.
    int orange = 0;
    int blue = 0;
};
// The box's text and its icon as the screen shows it: read again, for two
// seconds at most, until the icon's colour is there, since Wine may paint it
// a moment after the box is up.
Message ReadMessage(HWND box);

// Setup.exe of FOLDER (with its final separator) started there, its main
// dialog up and taking messages; false, with what failed in WHY, otherwise.
bool LaunchSetup(const std::wstring& folder, PROCESS_INFORMATION* process, HWND* main, std::string* why);

// The single download FILE started in FOLDER (with its final separator), and
// the Setup.exe it unpacks and starts found with its main dialog up and taking
// messages: the launcher's process in LAUNCHER, Setup.exe's in PROCESS (its
// thread id that of the dialog; no thread handle). False, with what failed in
// WHY, otherwise; a message of the launcher's own is quoted there.
bool LaunchDownload(const std::wstring& file, const std::wstring& folder, PROCESS_INFORMATION* launcher,
                    PROCESS_INFORMATION* process, HWND* main, std::string* why);

// The process that PARENT started running IMAGE (its file name); 0 when none runs.
DWORD ChildRunning(DWORD parent, const char* image);

// Above every other window, so real clicks reach it and no other.
void RaiseAboveOthers(HWND window);

// Real clicks into the control until it has the program's keyboard focus
// (an edit field: and the click has cleared its selection, which the field,
// not empty, had just before) in the foreground window, where keys go: Wine
// may drop a click that comes right after a window appeared. False when they
// never count.
bool ClickUntilFocused(DWORD thread, HWND control);

// TEXT typed with real keys into the edit FIELD over what it showed, focused
// by a click, until the field shows it: under load the keys that follow a
// click can miss the field all the same (seen once in the Open dialog: none of
// a path's keys, nor the Enter after them, arrived). False when the field
// never shows it.
bool TypeUntilShown(DWORD thread, HWND field, const std::string& text);

// Install clicked, with the dialog raised, until the click counts: the
// dialog is disabled, the progress window or a message shows, or the program
// has ended. Wine may drop a click, and a second Install is refused while
// one runs. False when no click counts.
bool PressInstall(const PROCESS_INFORMATION& process, HWND main);

// Enter pressed on the dialog, raised, until the key counts: Install taken
// (as PressInstall sees it) or another box of the program up over the dialog.
// False when no key counts.
bool PressEnter(const PROCESS_INFORMATION& process, HWND main);
// What shows when no message came after Install, for the failure's text.
std::string WhatShows(const PROCESS_INFORMATION& process, HWND main);

// The application's message box over the main dialog (its caption is the
// title) once it shows and is painted; none when it does not come.
HWND AwaitMessageBox(const PROCESS_INFORMATION& process, HWND main);

// The box's BUTTON (IDOK, IDRETRY, IDCANCEL) clicked with the box raised;
// false when the box has no such button or does not close. With RETRY,
// clicked again while the box stays: Wine may drop a click that comes right
// after a window appeared.
bool Answer(HWND box, int button, bool retry = false);
// OK clicked, as above.
inline bool Confirm(HWND box, bool retry = false) { return Answer(box, IDOK, retry); }

}  // namespace setuptest
