// drive_setup.exe FOLDER NAME: the demo's upgrade as a person makes it. Starts
// FOLDER\Setup.exe, clicks Install, reads the message and confirms it with OK,
// and prints what it saw. drive_setup.exe --download FILE NAME: the same with the
// single download FILE, which unpacks and starts Setup.exe; then it waits for
// the download to end and prints its exit code. Screenshots of the dialog before and with its message
// go to screenshots\NAME-main.bmp and NAME-message.bmp in the current folder.
// Exits 0 only when the message was the finished upgrade's and the program
// ended after it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "install_results.h"
#include "resource.h"
#include "setup_control.h"
#include "window_control.h"

namespace install = tavisto::install;

namespace {

void Say(const std::string& line) {
    std::printf("  %s\n", line.c_str());
    std::fflush(stdout);
}

std::string OneLine(std::string text) {
    for (std::string::size_type at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " / ");
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// The download's launcher, when there is one.
PROCESS_INFORMATION launcher{};

int Drive(const std::string& folder, const std::string& download, const std::string& name,
          PROCESS_INFORMATION& process) {
    HWND main = nullptr;
    std::string why;
    const bool launched =
        download.empty() ? setuptest::LaunchSetup(uitest::Widen(folder), &process, &main, &why)
                         : setuptest::LaunchDownload(uitest::Widen(download), uitest::Widen(folder), &launcher, &process,
                                                     &main, &why);
    if (!launched) {
        Say("Setup.exe: " + why);
        return 1;
    }
    if (!download.empty()) Say("the download started Setup.exe from its own folder");
    setuptest::RaiseAboveOthers(main);
    const HWND path = ::GetDlgItem(main, IDC_TARGET_PATH), install = ::GetDlgItem(main, IDOK);
    Say("main dialog \"" + uitest::TextOf(main) + "\"; the path field holds \"" + uitest::TextOf(path) + "\"");
    const bool enabled = uitest::WaitFor([&] { return ::IsWindowEnabled(install) != FALSE; });
    uitest::Screenshot(main, name + "-main");
    if (!enabled) {
        Say("Install is disabled: the installed product was not found there");
        return 1;
    }
    // A click into the path field moves only its caret, so it shows when clicks count.
    if (!setuptest::ClickUntilFocused(process.dwThreadId, path)) {
        Say("clicks do not reach Setup.exe");
        return 1;
    }
    Say("clicking Install");
    if (!setuptest::PressInstall(process, main)) {
        Say("Setup.exe does not take the click on Install: " + setuptest::WhatShows(process, main));
        return 1;
    }
    const HWND box = setuptest::AwaitMessageBox(process, main);
    if (box == nullptr) {
        Say("no message box appeared within a minute of clicking Install: " + setuptest::WhatShows(process, main));
        return 1;
    }
    const setuptest::Message message = setuptest::ReadMessage(box);
    Say("message box \"" + uitest::TextOf(box) + "\" with the " +
        (message.blue > message.orange ? "information" : "exclamation") + " icon: \"" + OneLine(message.text) + "\"");
    uitest::Screenshot(main, name + "-message");
    Say("clicking OK");
    if (!setuptest::Confirm(box, true)) {
        Say("OK did not close the message box");
        return 1;
    }
    if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        Say("the program did not end within a minute");
        return 1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    Say("the program ended (exit code " + std::to_string(code) + ")");
    if (launcher.hProcess != nullptr) {
        DWORD passed = 0;
        if (::WaitForSingleObject(launcher.hProcess, 60000) != WAIT_OBJECT_0 ||
            !::GetExitCodeProcess(launcher.hProcess, &passed)) {
            Say("the download did not end within a minute of Setup.exe");
            return 1;
        }
        Say("the download ended (exit code " + std::to_string(passed) + ")");
        if (passed != code) return 1;
    }
    return message.text == install::OutcomeOf(install::kInstallOk).message ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool download = argc == 4 && std::string(argv[1]) == "--download";
    if (argc != 3 && !download) {
        std::fprintf(stderr, "usage: drive_setup FOLDER NAME | drive_setup --download FILE NAME\n");
        return 64;
    }
    std::string file = download ? argv[2] : "", folder = download ? file.substr(0, file.find_last_of('\\') + 1) : argv[1];
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    PROCESS_INFORMATION process{};
    const int result = Drive(folder, file, argv[download ? 3 : 2], process);
    // Whatever still runs goes: the demo runs on.
    for (PROCESS_INFORMATION* p : {&process, &launcher}) {
        if (p->hProcess == nullptr) continue;
        if (::WaitForSingleObject(p->hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(p->hProcess, 99);
        ::CloseHandle(p->hProcess);
        if (p->hThread != nullptr) ::CloseHandle(p->hThread);
    }
    return result;
}
