// The installer's fixed names and the texts of its messages, with the numbers
// of the strings that carry them in Setup.exe's string table. Only #define
// lines of one number or one string each: the resource compiler includes this
// file, and the shell scripts read its `#define NAME "text"` lines as they are.
#ifndef TAVISTO_INSTALL_NAMES_H
#define TAVISTO_INSTALL_NAMES_H

// The product executable: its application-path entry and its file name.
#define NAME_PRODUCT "vorlane.exe"
// The patch files in the installer's folder, "oldpatch.mdf" tried first.
#define NAME_FIRST_PATCH "oldpatch.mdf"
#define NAME_SECOND_PATCH "newpatch.mdf"
// NEW as it is built, in the target folder.
#define NAME_TEMPORARY "__sfw.exe"
// The side files, in copying order.
#define NAME_SIDE_FILE_1 "notes.doc"
#define NAME_SIDE_FILE_2 "names.lst"
#define NAME_SIDE_FILE_3 "default.map"
#define NAME_SIDE_FILE_4 "charset.map"

// The progress window's caption and text during an install.
#define IDS_PROGRESS_TITLE 102
#define IDS_PROGRESS_TEXT 103
#define TEXT_PROGRESS_TITLE "Tavisto Installer"
#define TEXT_PROGRESS_TEXT "Installing..."

// The message of each result of an install.
#define IDS_INSTALL_DONE 104
#define IDS_TARGET_MISSING 105
#define IDS_PATCH_UNUSABLE 106
#define IDS_WRONG_VERSION 107
#define IDS_CONVERT_FAILED 108
#define TEXT_INSTALL_DONE "Installation of the full version is complete!"
#define TEXT_TARGET_MISSING "Original executable file cannot be located!"
#define TEXT_PATCH_UNUSABLE "Updating file cannot be found or is corrupt.\nContact Zandrel Ltd. for assistance"
#define TEXT_WRONG_VERSION "Original executable file was modified or is of wrong version.\nContact Zandrel Ltd. for assistance"
#define TEXT_CONVERT_FAILED "Error occured while converting an executable file to the full version.\nContact Zandrel Ltd. for assistance"

// What Setup.exe's version resource says it is, which bundle checks before
// it ships a program as Setup.exe.
#define NAME_SETUP_PRODUCT "Tavisto Installer"
#define NAME_SETUP_INTERNAL "TAVISTO"

// The files are in use by a running program, so they can't be replaced: the
// programs known to use them, or else the file whose replacement was
// refused, take the place of the %s. Shown with Retry and Cancel.
#define IDS_IN_USE 111
#define IDS_FILE_IN_USE 112
#define TEXT_IN_USE "Vorlane can't be upgraded while its files are in use.\nPlease close %s, then try again."
#define TEXT_FILE_IN_USE "Vorlane can't be upgraded while another program uses %s.\nPlease close that program, then try again."

// Another install holds the temporary file beside the same target.
#define IDS_ANOTHER_INSTALL 113
#define TEXT_ANOTHER_INSTALL "Another installation of the full version is already running.\nWait until it has finished."

// The command line's own outcome: the target already is what a patch makes.
#define TEXT_ALREADY_FULL "The target is already the full version; nothing was changed."

#endif
