// A small class layer over Win32 with the names the user interface is written
// against: the application object, windows tied to their objects, message maps,
// dialogs with data exchange, a few controls, strings, paint contexts, the open-file
// dialog and the application message box. Narrow (ANSI) strings throughout.
//
// Only what the program uses is here. Everything runs on one user-interface thread.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <string>

class CCmdTarget;
class CWnd;
class CWinApp;
class CDataExchange;

// ---------------------------------------------------------------------------
// Message maps: a static table per class, chained to the base class's table.

enum class MessageSig {
    End,            // ends a table
    Void,           // void Handler()
    SysCommand,     // void Handler(UINT id, LPARAM lParam)
    QueryDragIcon,  // HCURSOR Handler()
};

using MessageHandler = void (CCmdTarget::*)();
using SysCommandHandler = void (CWnd::*)(UINT, LPARAM);
using QueryDragIconHandler = HCURSOR (CWnd::*)();

struct MessageMapEntry {
    UINT message;   // WM_COMMAND for commands and control notifications
    UINT code;      // notification code (0 for commands and BN_CLICKED)
    UINT id;        // command or control identifier
    MessageSig sig;
    MessageHandler handler;  // the one that sig names is set
    SysCommandHandler sysCommand;
    QueryDragIconHandler queryDragIcon;
};

struct MessageMap {
    const MessageMap* (*base)();  // the base class's table, none for the root
    const MessageMapEntry* entries;
};

// Finds the first entry for the message along the chain of tables.
const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, UINT code, UINT id);

#define DECLARE_MESSAGE_MAP()                           \
protected:                                              \
    static const ::MessageMap* GetThisMessageMap();     \
                                                        \
public:                                                 \
    const ::MessageMap* GetMessageMap() const override; \
                                                        \
private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
    const ::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const ::MessageMap* theClass::GetThisMessageMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                    \
        using TheBaseClass = baseClass;                                                 \
        static const ::MessageMapEntry entries[] = {
#define END_MESSAGE_MAP()                                                         \
    {0, 0, 0, ::MessageSig::End, nullptr, nullptr, nullptr}                       \
    }                                                                             \
    ;                                                                             \
    static const ::MessageMap map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                                  \
    }

#define TAVISTO_VOID_HANDLER(fn) \
    static_cast<::MessageHandler>(static_cast<void (ThisClass::*)()>(&ThisClass::fn))

#define TAVISTO_NOTIFY(message, code, id, fn) \
    {message, code, static_cast<UINT>(id), ::MessageSig::Void, TAVISTO_VOID_HANDLER(fn), nullptr, nullptr},

#define ON_COMMAND(id, fn) TAVISTO_NOTIFY(WM_COMMAND, 0, id, fn)
#define ON_BN_CLICKED(id, fn) TAVISTO_NOTIFY(WM_COMMAND, BN_CLICKED, id, fn)
#define ON_EN_CHANGE(id, fn) TAVISTO_NOTIFY(WM_COMMAND, EN_CHANGE, id, fn)
#define ON_WM_PAINT() TAVISTO_NOTIFY(WM_PAINT, 0, 0, OnPaint)
#define ON_WM_SYSCOMMAND()                                                          \
    {WM_SYSCOMMAND, 0, 0, ::MessageSig::SysCommand, nullptr,                        \
     static_cast<::SysCommandHandler>(&ThisClass::OnSysCommand), nullptr},
#define ON_WM_QUERYDRAGICON()                                                       \
    {WM_QUERYDRAGICON, 0, 0, ::MessageSig::QueryDragIcon, nullptr, nullptr,         \
     static_cast<::QueryDragIconHandler>(&ThisClass::OnQueryDragIcon)},

// The help command of the application.
#ifndef ID_HELP
#define ID_HELP 0xE146
#endif

// ---------------------------------------------------------------------------

class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    virtual const MessageMap* GetMessageMap() const;
    // Runs the handler of a command or notification; false when there is none.
    bool OnCmdMsg(UINT id, UINT code);

protected:
    static const MessageMap* GetThisMessageMap();
};

// ---------------------------------------------------------------------------

class CString {
public:
    CString() = default;
    CString(const char* text) : text_(text ? text : "") {}  // NOLINT: converts like a string
    CString(const std::string& text) : text_(text) {}       // NOLINT

    // Loads a string resource of the program; false (and empty) when there is none.
    BOOL LoadString(UINT id);
    // printf-style formatting into this string.
    void Format(const char* format, ...);

    int GetLength() const { return static_cast<int>(text_.size()); }
    BOOL IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }
    operator const char*() const { return text_.c_str(); }  // NOLINT
    const std::string& str() const { return text_; }

    CString& operator=(const char* text) {
        text_ = text ? text : "";
        return *this;
    }
    CString& operator+=(const char* text) {
        text_ += text ? text : "";
        return *this;
    }
    friend CString operator+(const CString& a, const char* b) {
        CString r(a);
        r += b;
        return r;
    }
    friend bool operator==(const CString& a, const char* b) { return a.text_ == (b ? b : ""); }

private:
    std::string text_;
};

// ---------------------------------------------------------------------------

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    // Destroys the window if it still exists.
    ~CWnd() override;

    HWND m_hWnd = nullptr;

    HWND GetSafeHwnd() const { return m_hWnd; }
    // The object tied to a window by this layer, or none.
    static CWnd* FromHandlePermanent(HWND hwnd);

    // Ties an existing window to this object; its messages then reach WindowProc.
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    BOOL DestroyWindow();
    // Centres over the alternate window, else the owner (the parent for a child),
    // else the work area; a top-level window is kept inside the work area.
    void CenterWindow(CWnd* alternateOwner = nullptr);
    HMENU GetSystemMenu(BOOL revert) const { return ::GetSystemMenu(m_hWnd, revert); }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    void SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text); }
    void GetWindowText(CString& text) const;
    void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    LRESULT SendMessage(UINT message, WPARAM w = 0, LPARAM l = 0) { return ::SendMessageA(m_hWnd, message, w, l); }

    // Moves data between the fields and the controls (true: controls to fields).
    // While it runs, notifications of the controls do not reach the handlers, so
    // writing into a control does not look like the user's edit.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* dx);

    // Default handlers, reached when a message map names them.
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();

protected:
    // Every message of the window arrives here first.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Dispatches through the message map; false when nothing handled the message.
    virtual bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual bool OnCommand(WPARAM wParam, LPARAM lParam);
    // The processing the window would get without this object, for the current message.
    LRESULT Default();
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Called after the window is gone; a self-deleting object deletes itself here.
    virtual void PostNcDestroy() {}

    void Attach(HWND hwnd, WNDPROC previous);
    void Detach();

    DECLARE_MESSAGE_MAP()

public:
    // The window procedure of every window tied to an object.
    static LRESULT CALLBACK StandardWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    friend class CDialog;
    WNDPROC previousProc_ = nullptr;
    int notifyLock_ = 0;
};

class CStatic : public CWnd {
public:
    BOOL Create(const char* text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
};

class CButton : public CWnd {};

// ---------------------------------------------------------------------------

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    // A control that is missing or cannot be bound fails the exchange.
    void Fail() { failed_ = true; }
    bool Failed() const { return failed_; }

private:
    bool failed_ = false;
};

void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);

// ---------------------------------------------------------------------------

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr) : templateId_(templateId), parent_(parent) {}

    // Runs the dialog modally over its parent, or the main window when it has none;
    // returns the value given to EndDialog, or -1 when the dialog cannot be made.
    virtual INT_PTR DoModal();
    // Creates the dialog modeless; false when it cannot be made.
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    // Ends a modal run with the result; hides a modeless dialog.
    void EndDialog(int result);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

protected:
    bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    DECLARE_MESSAGE_MAP()

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HWND OwnerWindow() const;
    bool DialogColours(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    UINT templateId_;
    CWnd* parent_;
    bool modal_ = false;
};

// ---------------------------------------------------------------------------

// A device context it does not own, with the drawing helpers the windows use.
class CDC {
public:
    explicit CDC(HDC dc = nullptr) : m_hDC(dc) {}
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    operator HDC() const { return m_hDC; }  // NOLINT

    // Fills the rectangle (right and bottom edges excluded) with the colour.
    void FillSolidRect(const RECT& rect, COLORREF colour);
    // A one-pixel frame inside the rectangle: the top and left edges in topLeft,
    // the bottom and right edges in bottomRight, which also own the top-right and
    // bottom-left corner pixels.
    void Draw3dRect(const RECT& rect, COLORREF topLeft, COLORREF bottomRight);

    HDC m_hDC;
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC();

    PAINTSTRUCT m_ps;

private:
    HWND hwnd_;
};

// ---------------------------------------------------------------------------

class CFileDialog {
public:
    // filter: pairs "description|pattern|" ended by a further "|", e.g. "A|*.a||".
    CFileDialog(BOOL openFileDialog, const char* defaultExtension = nullptr, const char* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                CWnd* parent = nullptr);
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // IDOK when the user chose a file; IDCANCEL when not, and when the dialog failed.
    INT_PTR DoModal();
    CString GetPathName() const { return CString(m_szFileName); }

    OPENFILENAMEA m_ofn;

private:
    BOOL open_;
    std::string filter_;
    std::string defaultExtension_;
    CWnd* parent_;
    char m_szFileName[260];
};

// ---------------------------------------------------------------------------

class CWinApp : public CCmdTarget {
public:
    // The one application object of the process. Without a name the title is the
    // program file's name without its extension.
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;

    CWnd* m_pMainWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;
    const char* m_pszAppName = nullptr;  // the application title

    CWnd* GetMainWnd() const { return m_pMainWnd; }

    // Returns FALSE to end the program without running a message loop.
    virtual BOOL InitInstance();
    virtual int Run();
    virtual int ExitInstance();

    // Current systems draw dialog controls three-dimensionally themselves.
    BOOL Enable3dControls() { return TRUE; }
    // Every dialog then paints its background, static texts and buttons with a brush
    // of this colour and draws their text in the text colour.
    void SetDialogBkColor(COLORREF background = RGB(192, 192, 192), COLORREF text = RGB(0, 0, 0));
    HBRUSH DialogBrush() const { return dialogBrush_; }
    COLORREF DialogTextColor() const { return dialogText_; }
    COLORREF DialogBkColor() const { return dialogBackground_; }
    // Keeps the size of the recent-file list. Nothing is read or written: this
    // program keeps no settings of its own.
    void LoadStdProfileSettings(UINT maxRecentFiles = 4) { recentFileCount_ = maxRecentFiles; }
    UINT RecentFileCount() const { return recentFileCount_; }

    // The help command. No help file ships, so asking for help changes nothing.
    void OnHelp() {}

    DECLARE_MESSAGE_MAP()

private:
    std::string title_;
    HBRUSH dialogBrush_ = nullptr;
    COLORREF dialogText_ = RGB(0, 0, 0);
    COLORREF dialogBackground_ = RGB(192, 192, 192);
    UINT recentFileCount_ = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();

// The program's entry calls this: InitInstance, then the message loop if it asks for one.
int AfxWinMain(HINSTANCE instance, int showCommand);

// The application message box: captioned with the application title and owned by
// the main window. Returns the button pressed, 0 when the box could not be shown.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = static_cast<UINT>(-1));

// The application title for a program path: its file name without the extension.
std::string AppTitleFromModulePath(const char* path);
