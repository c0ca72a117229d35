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

// Win32's BOOL and the layer's bool meet here only: every wrapper converts
// through these two.
constexpr bool AsBool(BOOL value) { return value != FALSE; }
constexpr BOOL AsBOOL(bool value) { return value ? TRUE : FALSE; }

class CCmdTarget;
class CWnd;
class CWinApp;
class CDataExchange;

// ---------------------------------------------------------------------------
// Message maps: a static table per class, chained to the base class's table.

// An entry's cracker unpacks the message's parameters, calls the entry's
// handler with them and gives the message's result. Each ON_ macro writes its
// own, so a handler of a new kind needs a new macro and nothing else.
using MessageCracker = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
    UINT message;  // WM_COMMAND for commands and control notifications
    UINT code;     // notification code (0 for commands and BN_CLICKED)
    UINT id;       // command or control identifier
    MessageCracker call;  // null ends a table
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
    {0, 0, 0, nullptr}                                                            \
    }                                                                             \
    ;                                                                             \
    static const ::MessageMap map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                                  \
    }

// A cracker whose body sees the handler's object as self. The handler is
// called through a member pointer, so a virtual one is dispatched as such.
#define TAVISTO_CRACKER(body)                                                                          \
    [](::CCmdTarget* target, [[maybe_unused]] WPARAM wParam, [[maybe_unused]] LPARAM lParam) -> LRESULT { \
        ThisClass* self = static_cast<ThisClass*>(target);                                             \
        body                                                                                           \
    }

// void Handler()
#define TAVISTO_NOTIFY(message, code, id, fn) \
    {message, code, static_cast<UINT>(id), TAVISTO_CRACKER((self->*&ThisClass::fn)(); return 0;)},

#define ON_COMMAND(id, fn) TAVISTO_NOTIFY(WM_COMMAND, 0, id, fn)
#define ON_BN_CLICKED(id, fn) TAVISTO_NOTIFY(WM_COMMAND, BN_CLICKED, id, fn)
#define ON_EN_CHANGE(id, fn) TAVISTO_NOTIFY(WM_COMMAND, EN_CHANGE, id, fn)
#define ON_WM_PAINT() TAVISTO_NOTIFY(WM_PAINT, 0, 0, OnPaint)
// void OnSysCommand(UINT id, LPARAM lParam)
#define ON_WM_SYSCOMMAND()                                                                         \
    {WM_SYSCOMMAND, 0, 0, TAVISTO_CRACKER((self->*&ThisClass::OnSysCommand)(static_cast<UINT>(wParam), lParam); \
                                          return 0;)},
// void OnSysColorChange()
#define ON_WM_SYSCOLORCHANGE() TAVISTO_NOTIFY(WM_SYSCOLORCHANGE, 0, 0, OnSysColorChange)
// bool OnQueryEndSession(): false holds off the logoff or shutdown
#define ON_WM_QUERYENDSESSION() \
    {WM_QUERYENDSESSION, 0, 0, TAVISTO_CRACKER(return AsBOOL((self->*&ThisClass::OnQueryEndSession)());)},
// HCURSOR OnQueryDragIcon()
#define ON_WM_QUERYDRAGICON() \
    {WM_QUERYDRAGICON, 0, 0,  \
     TAVISTO_CRACKER(return reinterpret_cast<LRESULT>((self->*&ThisClass::OnQueryDragIcon)());)},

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
    bool LoadString(UINT id);
    // printf-style formatting into this string.
    void Format(const char* format, ...);

    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }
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
    bool SubclassWindow(HWND hwnd);
    bool SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    // Whether the window was visible before.
    bool ShowWindow(int command) { return AsBool(::ShowWindow(m_hWnd, command)); }
    // Whether the window was disabled before.
    bool EnableWindow(bool enable = true) { return AsBool(::EnableWindow(m_hWnd, AsBOOL(enable))); }
    bool IsWindowEnabled() const { return AsBool(::IsWindowEnabled(m_hWnd)); }
    bool IsWindowVisible() const { return AsBool(::IsWindowVisible(m_hWnd)); }
    bool IsIconic() const { return AsBool(::IsIconic(m_hWnd)); }
    bool DestroyWindow();
    // Centres over the alternate window, else the owner (the parent for a child),
    // else the work area; a top-level window is kept inside the work area.
    void CenterWindow(CWnd* alternateOwner = nullptr);
    HMENU GetSystemMenu(bool revert) const { return ::GetSystemMenu(m_hWnd, AsBOOL(revert)); }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    void SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text); }
    void GetWindowText(CString& text) const;
    void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
    void Invalidate(bool erase = true) { ::InvalidateRect(m_hWnd, nullptr, AsBOOL(erase)); }
    LRESULT SendMessage(UINT message, WPARAM w = 0, LPARAM l = 0) { return ::SendMessageA(m_hWnd, message, w, l); }

    // Moves data between the fields and the controls (true: controls to fields).
    // While it runs, notifications of the controls do not reach the handlers, so
    // writing into a control does not look like the user's edit.
    bool UpdateData(bool saveAndValidate = true);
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
    bool Create(const char* text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
};

class CButton : public CWnd {};

// ---------------------------------------------------------------------------

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, bool saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    bool m_bSaveAndValidate;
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
    bool Create(UINT templateId, CWnd* parent = nullptr);
    // Ends a modal run with the result; hides a modeless dialog.
    void EndDialog(int result);

    virtual bool OnInitDialog();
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
    CFileDialog(bool openFileDialog, const char* defaultExtension = nullptr, const char* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                CWnd* parent = nullptr);
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // IDOK when the user chose a file; IDCANCEL when not, and when the dialog failed.
    INT_PTR DoModal();
    CString GetPathName() const { return CString(m_szFileName); }

    OPENFILENAMEA m_ofn;

private:
    bool open_;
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

    // Returns false to end the program without running a message loop.
    virtual bool InitInstance();
    virtual int Run();
    virtual int ExitInstance();

    // Current systems draw dialog controls three-dimensionally themselves.
    bool Enable3dControls() { return true; }
    // Every dialog then paints its background, static texts and buttons with a brush
    // of this colour and draws their text in the text colour.
    void SetDialogBkColor(COLORREF background = RGB(192, 192, 192), COLORREF text = RGB(0, 0, 0));
    HBRUSH DialogBrush() const { return dialogBrush_; }
    COLORREF DialogTextColor() const { return dialogText_; }
    COLORREF DialogBkColor() const { return dialogBackground_; }
    // Nothing is read or written, and no recent-file list is kept: this program
    // keeps no settings of its own and shows no such list.
    void LoadStdProfileSettings(UINT /*maxRecentFiles*/ = 4) {}

    // The help command. No help file ships, so asking for help changes nothing.
    void OnHelp() {}

    DECLARE_MESSAGE_MAP()

private:
    std::string title_;
    HBRUSH dialogBrush_ = nullptr;
    COLORREF dialogText_ = RGB(0, 0, 0);
    COLORREF dialogBackground_ = RGB(192, 192, 192);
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
