// Resource numbers of Setup.exe, shared by the resource script and the code.
#pragma once

// Dialog templates.
#define IDD_ABOUT 100
#define IDD_INSTALLER 102
#define IDD_MAKER_INFO 103
#define IDD_PROGRESS 500

// Icon.
#define IDI_APPLICATION_ICON 128

// Strings.
#define IDS_ABOUT_ITEM 101
// The progress window's and the install's messages: 102 to 108.
#include "install_names.h"
#define IDS_PATH_PLACEHOLDER 109
#define IDS_BROWSE_FILTER 110
// Why Setup.exe holds off a logoff or shutdown while it installs.
#define IDS_SHUTDOWN_REASON 120
#define IDS_WELCOME 59142

// Controls of the main dialog.
#define IDC_TARGET_PATH 1000
#define IDC_BROWSE 1001
#define IDC_MAKER_INFO 1002
#define IDC_READY_TEXT 1004
#define IDC_STEP_LABEL 1005

// Controls of the progress window.
#define IDC_PROGRESS_MESSAGE 1055
#define IDC_PROGRESS_PERCENT 1056
#define IDC_PROGRESS_BAR 1057
#define IDC_PROGRESS_CANCEL 1058

// Command of the system menu's About item.
#define IDM_ABOUT 16

// Identifier of controls that nothing addresses.
#define IDC_NONE -1
