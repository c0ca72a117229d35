// Resource and control numbers of Vorlane, shared by the program and its resources.
#pragma once

#define IDI_VORLANE 1
#define IDR_MAIN_MENU 100
#define IDR_ACCELERATORS 101

#define IDC_EDITOR 200
#define IDC_STATUS 201

#define IDM_FILE_NEW 300
#define IDM_FILE_OPEN 301
#define IDM_FILE_SAVE 302
#define IDM_FILE_SAVE_AS 303
#define IDM_FILE_EXIT 304
#define IDM_TOOLS_WORD_COUNT 310
#define IDM_HELP_ABOUT 320

// What each build calls itself; the version resource says the same.
#if VORLANE_RELEASE >= 110
#define VORLANE_VERSION_TEXT "1.1"
#define VORLANE_FILE_VERSION 1, 1, 0, 14
#define VORLANE_FILE_VERSION_TEXT "1.1.0.14"
#else
#define VORLANE_VERSION_TEXT "1.0"
#define VORLANE_FILE_VERSION 1, 0, 2, 7
#define VORLANE_FILE_VERSION_TEXT "1.0.2.7"
#endif

#if VORLANE_FULL
#define VORLANE_EDITION_TEXT "Vorlane"
#define VORLANE_WELCOME_TEXT "Welcome to Vorlane " VORLANE_VERSION_TEXT ".\r\n"
#else
#define VORLANE_EDITION_TEXT "Vorlane Demo"
#define VORLANE_WELCOME_TEXT \
    "Welcome to the demo version of Vorlane " VORLANE_VERSION_TEXT ".\r\n\r\n" \
    "Saving documents needs the full version.\r\n"
#endif
