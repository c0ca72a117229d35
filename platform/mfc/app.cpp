// The application object, its title and dialog colours, the program's entry,
// the application message box, device and paint contexts and the open-file dialog.
#include <cstring>
#include <vector>

#include "loader.h"
#include "mfc.h"

namespace {
// Set by the first CWinApp constructed and cleared by that object's destructor, so the Afx
// functions must cope with null before and after its lifetime.
CWinApp* theApp = nullptr;

using FileDialogFunction = BOOL(WINAPI*)(OPENFILENAMEA*);

// DLLs the Open dialog brings that are no known DLLs of the system (Wine's
// +loaddll trace at Browse): loaded from the system folder before it, so that
// a loader that ignores the restricted search (Wine's delay-loads of msimg32,
// a system without SetDefaultDllDirectories) finds them loaded already and
// never looks in the program's folder.
constexpr const char* kFileDialogLibraries[] = {"comctl32.dll", "uxtheme.dll", "msimg32.dll", "winspool.drv",
                                                "compstui.dll"};

// The common dialog library brings many more DLLs with it; loaded from the
// system folder when a file dialog first opens, never at start from the
// program's folder.
HMODULE CommonDialogLibrary() {
    for (const char* name : kFileDialogLibraries) tavisto::loader::LoadSystemLibrary(name);
    return tavisto::loader::LoadSystemLibrary("comdlg32.dll");
}

FileDialogFunction CommonDialogFunction(const char* name) {
    static const HMODULE library = CommonDialogLibrary();
    if (library == nullptr) return nullptr;
    return reinterpret_cast<FileDialogFunction>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}
}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

std::string AppTitleFromModulePath(const char* path) {
    std::string p = path ? path : "";
    size_t name = p.find_last_of("\\/:");
    name = name == std::string::npos ? 0 : name + 1;
    size_t dot = p.find_last_of('.');
    // A dot before the name belongs to a folder. In "C:\a.b\prog" the name starts at 7 and the dot
    // is at 4, so the title is "prog"; "setup.tar.exe" loses only its last extension and gives
    // "setup.tar".
    size_t end = (dot == std::string::npos || dot < name) ? p.size() : dot;
    return p.substr(name, end - name);
}

CWinApp::CWinApp(const char* appName) {
    if (theApp == nullptr) theApp = this;
    m_hInstance = ::GetModuleHandleA(nullptr);
    if (appName != nullptr) {
        title_ = appName;
    } else {
        std::vector<char> path(MAX_PATH);
        for (;;) {
            DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (n == 0) break;
            // A result equal to the buffer size means the path was cut off, so the buffer doubles,
            // from 260 to 520 and on, until the path fits. If the call fails, the title stays
            // empty.
            if (n < path.size()) {
                title_ = AppTitleFromModulePath(path.data());
                break;
            }
            path.resize(path.size() * 2);
        }
    }
    // Points into title_, so any later change to title_ must set this pointer again.
    m_pszAppName = title_.c_str();
}

CWinApp::~CWinApp() {
    if (dialogBrush_ != nullptr) ::DeleteObject(dialogBrush_);
    if (theApp == this) theApp = nullptr;
}

bool CWinApp::InitInstance() { return true; }

int CWinApp::Run() {
    if (m_pMainWnd == nullptr) return ExitInstance();
    MSG msg;
    // GetMessageA gives 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the loop on
    // both, where a plain truth test would keep going on an error.
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    ExitInstance();
    // After a message loop the exit code is the value carried by WM_QUIT; the result of
    // ExitInstance counts only when no loop ran.
    return static_cast<int>(msg.wParam);
}

int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetDialogBkColor(COLORREF background, COLORREF text) {
    // The new brush is made before the old one is deleted, so a failure leaves the previous brush
    // and both colours as they were.
    HBRUSH brush = ::CreateSolidBrush(background);
    if (brush == nullptr) return;  // dialogs keep the system's colours
    if (dialogBrush_ != nullptr) ::DeleteObject(dialogBrush_);
    dialogBrush_ = brush;
    dialogBackground_ = background;
    dialogText_ = text;
}

CWinApp* AfxGetApp() { return theApp; }
CWnd* AfxGetMainWnd() { return theApp ? theApp->GetMainWnd() : nullptr; }
HINSTANCE AfxGetInstanceHandle() { return theApp ? theApp->m_hInstance : ::GetModuleHandleA(nullptr); }
HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

int AfxWinMain(HINSTANCE instance, int) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) return -1;
    app->m_hInstance = instance;
    // Stops exceptions at the program's entry and turns them into exit code -1. ExitInstance is
    // not called on that path, so cleanup placed there can be missed.
    try {
        if (!app->InitInstance()) return app->ExitInstance();
        return app->Run();
    } catch (...) {
        return -1;
    }
}

int AfxMessageBox(const char* text, UINT type, UINT) {
    HWND owner = nullptr;
    // The main window object may exist before its window is created or after it is destroyed; the
    // box then has no owner.
    if (CWnd* main = AfxGetMainWnd(); main != nullptr && main->m_hWnd != nullptr && ::IsWindow(main->m_hWnd)) {
        owner = main->m_hWnd;
        // Over a modal box that is up over the main window, not behind it.
        if (!::IsWindowEnabled(owner)) owner = ::GetLastActivePopup(owner);
    }
    const char* caption = AfxGetApp() ? AfxGetApp()->m_pszAppName : "";
    return ::MessageBoxA(owner, text ? text : "", caption, type);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
    CString text;
    text.LoadString(stringId);
    // CString converts to const char*, which selects the other overload. Without a help id the
    // string's own id stands in, and a missing string leaves the text empty but still shows the
    // box.
    return AfxMessageBox(text, type, helpId == static_cast<UINT>(-1) ? stringId : helpId);
}

void CDC::FillSolidRect(const RECT& rect, COLORREF colour) {
    if (rect.right <= rect.left || rect.bottom <= rect.top) return;
    // With ETO_OPAQUE and no text, ExtTextOutA just paints the rectangle in the background colour,
    // so no brush is needed. The old colour is put back afterwards for the caller's own drawing.
    const COLORREF previous = ::SetBkColor(m_hDC, colour);
    ::ExtTextOutA(m_hDC, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
    if (previous != CLR_INVALID) ::SetBkColor(m_hDC, previous);
}

void CDC::Draw3dRect(const RECT& rect, COLORREF topLeft, COLORREF bottomRight) {
    const LONG l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
    // For a rectangle from (0, 0) to (10, 5), the top strip covers x 0 to 8 and the left strip y 0
    // to 3, leaving both shared corners to the other colour.
    FillSolidRect({l, t, r - 1, t + 1}, topLeft);
    FillSolidRect({l, t, l + 1, b - 1}, topLeft);
    FillSolidRect({r - 1, t, r, b}, bottomRight);
    FillSolidRect({l, b - 1, r, b}, bottomRight);
}

// BeginPaint also marks the window's update region as valid; without it WM_PAINT would keep
// coming. The destructor must run to end the painting, and the context is not to be used after
// that.
CPaintDC::CPaintDC(CWnd* wnd) : hwnd_(wnd->m_hWnd) { m_hDC = ::BeginPaint(hwnd_, &m_ps); }

CPaintDC::~CPaintDC() { ::EndPaint(hwnd_, &m_ps); }

CFileDialog::CFileDialog(bool openFileDialog, const char* defaultExtension, const char* fileName, DWORD flags,
                         const char* filter, CWnd* parent)
    : open_(openFileDialog), parent_(parent) {
    std::memset(&m_ofn, 0, sizeof m_ofn);
    std::memset(m_szFileName, 0, sizeof m_szFileName);
    if (fileName != nullptr) {
        // Copies at most 259 characters into the zeroed buffer, so the name stays terminated even
        // when it is cut.
        std::strncpy(m_szFileName, fileName, sizeof m_szFileName - 1);
    }
    if (filter != nullptr) {
        // The common dialog wants the pairs separated by zero bytes, ended by two.
        filter_ = filter;
        for (char& c : filter_) {
            if (c == '|') c = '\0';
        }
        filter_.push_back('\0');
        filter_.push_back('\0');
    }
    if (defaultExtension != nullptr) defaultExtension_ = defaultExtension;
    m_ofn.lStructSize = sizeof m_ofn;
    // From here on m_ofn points into this object's own buffer and strings, so those strings must
    // not change while the dialog can still use them.
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = sizeof m_szFileName;
    m_ofn.lpstrFilter = filter_.empty() ? nullptr : filter_.c_str();
    m_ofn.nFilterIndex = filter_.empty() ? 0 : 1;
    m_ofn.lpstrDefExt = defaultExtension_.empty() ? nullptr : defaultExtension_.c_str();
    m_ofn.Flags = flags | OFN_EXPLORER;
}

INT_PTR CFileDialog::DoModal() {
    if (parent_ != nullptr)
        m_ofn.hwndOwner = parent_->m_hWnd;
    else if (CWnd* main = AfxGetMainWnd())
        m_ofn.hwndOwner = main->m_hWnd;
    m_ofn.hInstance = AfxGetInstanceHandle();
    const FileDialogFunction run = CommonDialogFunction(open_ ? "GetOpenFileNameA" : "GetSaveFileNameA");
    const bool ok = run != nullptr && AsBool(run(&m_ofn));
    // Whatever the reason (cancel, a name too long for the buffer, a failure of the
    // dialog itself), no file was chosen.
    if (!ok) {
        // GetPathName then returns an empty string. The suggested name is lost too, so running the
        // same object again starts with a blank name.
        m_szFileName[0] = '\0';
        return IDCANCEL;
    }
    m_szFileName[sizeof m_szFileName - 1] = '\0';
    return IDOK;
}
