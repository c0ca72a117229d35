// The results of an install and what each one shows: the message of Setup.exe
// (its string and icon) and the exit code of `tavisto install`; the fixed names
// of the installer's folder and of the target folder beside them.
#pragma once

#include <string>
#include <string_view>

#include "install_names.h"

namespace tavisto::install {

enum InstallResult : int {
    kInstallNoTarget = -1,     // nothing exists at the target path
    kInstallOk = 0,            // upgrade done
    kInstallNoPatch = 1,       // a patch file is missing or not a usable MDF file
    kInstallWrongTarget = 2,   // the target fits neither patch
    kInstallFailed = 3,        // the engine failed, or the target could not be replaced
    kInstallInUse = 4,         // running programs use the files; they are named (nothing changed)
    kInstallFileInUse = 5,     // a program no one could name holds a file (nothing changed)
    kInstallAnotherRunning = 6,  // another install holds the temporary file (nothing changed)
};

// The icon of a result's message box, as the MB_ICON* value of Win32.
enum MessageIcon : unsigned {
    kIconExclamation = 0x30,  // MB_ICONEXCLAMATION
    kIconInformation = 0x40,  // MB_ICONINFORMATION
};

// The buttons of a result's message box, as the MB_* value of Win32.
enum MessageButtons : unsigned {
    kButtonsOk = 0x0,           // MB_OK
    kButtonsRetryCancel = 0x5,  // MB_RETRYCANCEL: Retry runs the install again
};

struct InstallOutcome {
    InstallResult result;
    unsigned messageId;  // the string in Setup.exe's string table
    const char* message; // its text, for the command line; a "%s" takes the report's detail
    MessageIcon icon;
    MessageButtons buttons;
    // The exit code of `tavisto install` and of Setup.exe, for scripts and
    // deployment tools; Setup.exe exits with its last Install's.
    int exitCode;
};

inline constexpr InstallOutcome kInstallOutcomes[] = {
    {kInstallOk, IDS_INSTALL_DONE, TEXT_INSTALL_DONE, kIconInformation, kButtonsOk, 0},
    {kInstallNoTarget, IDS_TARGET_MISSING, TEXT_TARGET_MISSING, kIconExclamation, kButtonsOk, 4},
    {kInstallNoPatch, IDS_PATCH_UNUSABLE, TEXT_PATCH_UNUSABLE, kIconExclamation, kButtonsOk, 1},
    {kInstallWrongTarget, IDS_WRONG_VERSION, TEXT_WRONG_VERSION, kIconExclamation, kButtonsOk, 2},
    {kInstallFailed, IDS_CONVERT_FAILED, TEXT_CONVERT_FAILED, kIconExclamation, kButtonsOk, 3},
    {kInstallInUse, IDS_IN_USE, TEXT_IN_USE, kIconExclamation, kButtonsRetryCancel, 6},
    {kInstallFileInUse, IDS_FILE_IN_USE, TEXT_FILE_IN_USE, kIconExclamation, kButtonsRetryCancel, 6},
    {kInstallAnotherRunning, IDS_ANOTHER_INSTALL, TEXT_ANOTHER_INSTALL, kIconExclamation, kButtonsOk, 8},
};

// The outcome of a result. A value outside the table is a failure, never
// shown as done: it gets the failed engine's outcome.
constexpr const InstallOutcome& OutcomeOf(InstallResult result) {
    for (const InstallOutcome& outcome : kInstallOutcomes)
        if (outcome.result == result) return outcome;
    return OutcomeOf(kInstallFailed);
}

// The outcome of no result: the target already is what a patch makes (the
// procedure's result is kInstallWrongTarget, and Setup.exe shows its
// message); nothing was changed. `tavisto install` prints its own text.
inline constexpr const char* kAlreadyFullMessage = TEXT_ALREADY_FULL;
inline constexpr int kAlreadyFullExitCode = 5;

// Setup.exe closed without an Install pressed.
inline constexpr int kClosedWithoutInstallExitCode = 7;

// The exit code of an install's result, the target already full told apart.
constexpr int ExitCodeOf(InstallResult result, bool alreadyFull) {
    return result == kInstallWrongTarget && alreadyFull ? kAlreadyFullExitCode : OutcomeOf(result).exitCode;
}

// The vendor the messages ask the user to contact. A vendor that writes its
// own name into the patches (ownerName, `tavisto make --owner`) is named in
// its place where the command line prints the messages; Setup.exe's string
// table keeps this one.
inline constexpr std::string_view kMessageVendor = "Zandrel Ltd.";

// A result's message with `vendor` in place of kMessageVendor; the message as
// it is when `vendor` is empty.
inline std::string MessageForVendor(std::string_view message, std::string_view vendor) {
    std::string text(message);
    const std::size_t at = text.find(kMessageVendor);
    if (!vendor.empty() && at != std::string::npos) text.replace(at, kMessageVendor.size(), vendor);
    return text;
}

// Fixed names of the installer's folder and of the target folder.
inline constexpr const char* kProductName = NAME_PRODUCT;
inline constexpr const char* kFirstPatchName = NAME_FIRST_PATCH;
inline constexpr const char* kSecondPatchName = NAME_SECOND_PATCH;
inline constexpr const char* kTemporaryName = NAME_TEMPORARY;
inline constexpr const char* kSideFileNames[] = {NAME_SIDE_FILE_1, NAME_SIDE_FILE_2, NAME_SIDE_FILE_3,
                                                 NAME_SIDE_FILE_4};
inline constexpr const char* kSetupProductName = NAME_SETUP_PRODUCT;
inline constexpr const char* kSetupInternalName = NAME_SETUP_INTERNAL;
inline constexpr const char* kProgressTitle = TEXT_PROGRESS_TITLE;
inline constexpr const char* kProgressText = TEXT_PROGRESS_TEXT;

}  // namespace tavisto::install
