// Vorlane, the small text editor that the Tavisto Installer upgrades. One source,
// three builds:
//   VORLANE_RELEASE 100, VORLANE_FULL 0   the earlier demo build (1.0)
//   VORLANE_RELEASE 110, VORLANE_FULL 0   the current demo build (1.1)
//   VORLANE_RELEASE 110, VORLANE_FULL 1   the full build (1.1)
// The demo builds say so in the caption and the status line and refuse to save;
// 1.0 has no word count. The full build saves and reads its side files.
#include <windows.h>
#include <commdlg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vorlane_ids.h"

#ifndef VORLANE_RELEASE
#error "VORLANE_RELEASE must be 100 or 110"
#endif
#ifndef VORLANE_FULL
#error "VORLANE_FULL must be 0 or 1"
#endif

namespace {

#if VORLANE_FULL
constexpr char kCaption[] = "Vorlane " VORLANE_VERSION_TEXT;
#else
constexpr char kCaption[] = "Vorlane " VORLANE_VERSION_TEXT " - Demo version";
#endif
constexpr char kClassName[] = "VorlaneMainWindow";
constexpr char kFileFilter[] = "Text Files (*.txt)\0*.txt\0All Files (*.*)\0*.*\0";

HINSTANCE instance;
HWND editor;
HWND status;
char documentPath[MAX_PATH];

#if VORLANE_FULL
// The folder of our own executable, ending in a separator; the side files lie there.
void ProgramFolder(char* out, DWORD size) {
    DWORD n = ::GetModuleFileNameA(nullptr, out, size);
    while (n > 0 && out[n - 1] != '\\' && out[n - 1] != '/') --n;
    out[n] = '\0';
}

// Lines of a side file that are neither empty nor comments; -1 when it is missing.
int CountEntries(const char* name) {
    char path[MAX_PATH];
    ProgramFolder(path, sizeof path);
    if (std::strlen(path) + std::strlen(name) >= sizeof path) return -1;
    std::strcat(path, name);
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    int count = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (line[0] != '#' && line[0] != '\r' && line[0] != '\n') ++count;
    std::fclose(f);
    return count;
}
#endif

void UpdateStatus() {
    char text[256];
#if VORLANE_FULL
    const int names = CountEntries("names.lst");
    if (names >= 0)
        std::snprintf(text, sizeof text, "Full version. %d names in names.lst.", names);
    else
        std::snprintf(text, sizeof text, "Full version. names.lst is missing.");
#else
    std::snprintf(text, sizeof text, "Demo version: saving is disabled. Run the Tavisto Installer to get the full version.");
#endif
    ::SetWindowTextA(status, text);
}

void SetTitle() {
    char title[MAX_PATH + 64];
    if (documentPath[0] != '\0')
        std::snprintf(title, sizeof title, "%s - %s", kCaption, documentPath);
    else
        std::snprintf(title, sizeof title, "%s", kCaption);
    ::SetWindowTextA(::GetParent(editor), title);
}

bool ChooseFile(HWND owner, bool save) {
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = kFileFilter;
    ofn.lpstrFile = documentPath;
    ofn.nMaxFile = sizeof documentPath;
    ofn.lpstrDefExt = "txt";
    if (save) {
        ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
        return ::GetSaveFileNameA(&ofn) != FALSE;
    }
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    return ::GetOpenFileNameA(&ofn) != FALSE;
}

void OpenDocument(HWND owner) {
    if (!ChooseFile(owner, false)) return;
    HANDLE f = ::CreateFileA(documentPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        ::MessageBoxA(owner, "The file cannot be opened.", kCaption, MB_OK | MB_ICONEXCLAMATION);
        documentPath[0] = '\0';
        return;
    }
    // The editor holds at most 64 KiB, as the control does on the oldest systems.
    static char text[65536];
    DWORD n = 0;
    ::ReadFile(f, text, sizeof text - 1, &n, nullptr);
    ::CloseHandle(f);
    text[n] = '\0';
    ::SetWindowTextA(editor, text);
    SetTitle();
}

#if VORLANE_FULL
void SaveDocument(HWND owner, bool choose) {
    if ((choose || documentPath[0] == '\0') && !ChooseFile(owner, true)) return;
    const int length = ::GetWindowTextLengthA(editor);
    char* text = static_cast<char*>(std::malloc(length + 1));
    if (text == nullptr) return;
    ::GetWindowTextA(editor, text, length + 1);
    HANDLE f = ::CreateFileA(documentPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    const bool ok = f != INVALID_HANDLE_VALUE && ::WriteFile(f, text, length, &written, nullptr) &&
                    written == static_cast<DWORD>(length);
    if (f != INVALID_HANDLE_VALUE) ::CloseHandle(f);
    std::free(text);
    if (!ok) ::MessageBoxA(owner, "The file cannot be saved.", kCaption, MB_OK | MB_ICONEXCLAMATION);
    SetTitle();
}
#endif

#if VORLANE_RELEASE >= 110
void ShowWordCount(HWND owner) {
    const int length = ::GetWindowTextLengthA(editor);
    char* text = static_cast<char*>(std::malloc(length + 1));
    if (text == nullptr) return;
    ::GetWindowTextA(editor, text, length + 1);
    int words = 0;
    bool inWord = false;
    for (int i = 0; i < length; ++i) {
        const bool space = text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n';
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    std::free(text);
    char message[96];
    std::snprintf(message, sizeof message, "%d words, %d characters.", words, length);
    ::MessageBoxA(owner, message, "Word count", MB_OK | MB_ICONINFORMATION);
}
#endif

void ShowAbout(HWND owner) {
    char message[256];
#if VORLANE_FULL
    std::snprintf(message, sizeof message,
                  "Vorlane %s\nFull version\n\nCopyright (C) 1998 Zandrel, Ltd.", VORLANE_VERSION_TEXT);
#else
    std::snprintf(message, sizeof message,
                  "Vorlane %s\nDemo version: saving is disabled.\n\nCopyright (C) 1998 Zandrel, Ltd.",
                  VORLANE_VERSION_TEXT);
#endif
    ::MessageBoxA(owner, message, "About Vorlane", MB_OK | MB_ICONINFORMATION);
}

void Layout(HWND window) {
    RECT r;
    ::GetClientRect(window, &r);
    const int statusHeight = 20;
    ::MoveWindow(editor, 0, 0, r.right, r.bottom - statusHeight, TRUE);
    ::MoveWindow(status, 4, r.bottom - statusHeight + 3, r.right - 8, statusHeight - 4, TRUE);
}

void OnCommand(HWND window, int id) {
    switch (id) {
    case IDM_FILE_NEW:
        ::SetWindowTextA(editor, "");
        documentPath[0] = '\0';
        SetTitle();
        break;
    case IDM_FILE_OPEN:
        OpenDocument(window);
        break;
    case IDM_FILE_SAVE:
    case IDM_FILE_SAVE_AS:
#if VORLANE_FULL
        SaveDocument(window, id == IDM_FILE_SAVE_AS);
#else
        // The menu items are greyed; this is what the keyboard shortcut gets.
        ::MessageBoxA(window, "Saving is disabled in the demo version.", kCaption, MB_OK | MB_ICONINFORMATION);
#endif
        break;
    case IDM_FILE_EXIT:
        ::DestroyWindow(window);
        break;
#if VORLANE_RELEASE >= 110
    case IDM_TOOLS_WORD_COUNT:
        ShowWordCount(window);
        break;
#endif
    case IDM_HELP_ABOUT:
        ShowAbout(window);
        break;
    default:
        break;
    }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        editor = ::CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "",
                                   WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                                   0, 0, 0, 0, window, reinterpret_cast<HMENU>(IDC_EDITOR), instance, nullptr);
        status = ::CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 0, 0, window,
                                   reinterpret_cast<HMENU>(IDC_STATUS), instance, nullptr);
        ::SendMessageA(editor, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(ANSI_FIXED_FONT)), FALSE);
        ::SendMessageA(status, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        ::SendMessageA(editor, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(4, 4));
        ::SetWindowTextA(editor, VORLANE_WELCOME_TEXT);
        // Typing goes on after the welcome text.
        ::SendMessageA(editor, EM_SETSEL, sizeof VORLANE_WELCOME_TEXT - 1, sizeof VORLANE_WELCOME_TEXT - 1);
        UpdateStatus();
        return 0;
    case WM_SIZE:
        Layout(window);
        return 0;
    case WM_SETFOCUS:
        ::SetFocus(editor);
        return 0;
    case WM_COMMAND:
        OnCommand(window, LOWORD(wParam));
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int show) {
    instance = hInstance;
    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = hInstance;
    wc.hIcon = ::LoadIconA(hInstance, MAKEINTRESOURCEA(IDI_VORLANE));
    wc.hCursor = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszMenuName = MAKEINTRESOURCEA(IDR_MAIN_MENU);
    wc.lpszClassName = kClassName;
    if (::RegisterClassA(&wc) == 0) return 1;

    HWND window = ::CreateWindowExA(0, kClassName, kCaption, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 520,
                                    320, nullptr, nullptr, hInstance, nullptr);
    if (window == nullptr) return 1;
    ::ShowWindow(window, show);
    ::UpdateWindow(window);

    HACCEL accelerators = ::LoadAcceleratorsA(hInstance, MAKEINTRESOURCEA(IDR_ACCELERATORS));
    MSG msg;
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (::TranslateAcceleratorA(window, accelerators, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}
