// Windows tied to objects: the one window procedure, subclassing, dispatch
// through the message maps, default processing and data exchange.
#include <map>
#include <vector>

#include "mfc.h"

namespace {

// Which object a window belongs to. One user-interface thread, so no lock.
std::map<HWND, CWnd*>& Windows() {
    // Built on first use, so an object attached during another file's static initialization still
    // finds a constructed map.
    static std::map<HWND, CWnd*> windows;
    return windows;
}

// The message being handled, for Default(); saved and restored around nested ones.
struct CurrentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};
CurrentMessage current;

class MessageScope {
public:
    // The initializer copies the outer message before the body overwrites it. If a WM_SYSCOMMAND
    // handler triggers a nested WM_PAINT, a later Default() in the outer handler still forwards
    // WM_SYSCOMMAND.
    MessageScope(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) : saved_(current) {
        current = {hwnd, message, wParam, lParam};
    }
    ~MessageScope() { current = saved_; }

private:
    CurrentMessage saved_;
};

std::string ReadWindowText(HWND hwnd) {
    // The reported length can exceed the real one, so the string is cut to what the second call
    // copied. The extra byte holds the terminator: a length of 5 gives a 6-byte buffer, and 0 or a
    // failure still gives a valid one.
    int length = ::GetWindowTextLengthA(hwnd);
    std::vector<char> buffer(static_cast<size_t>(length > 0 ? length : 0) + 1);
    int n = ::GetWindowTextA(hwnd, buffer.data(), static_cast<int>(buffer.size()));
    return std::string(buffer.data(), static_cast<size_t>(n > 0 ? n : 0));
}

}  // namespace

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    // Destroying the window sends WM_NCDESTROY through StandardWndProc, which already detaches
    // this object. The next line covers the cases where that did not happen.
    if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this) ::DestroyWindow(m_hWnd);
    if (m_hWnd != nullptr) Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    auto it = Windows().find(hwnd);
    return it == Windows().end() ? nullptr : it->second;
}

void CWnd::Attach(HWND hwnd, WNDPROC previous) {
    m_hWnd = hwnd;
    previousProc_ = previous;
    Windows()[hwnd] = this;
}

// Erases the entry only while it still names this object, so another object's registration
// survives. The window's procedure is untouched; UnsubclassWindow restores it first.
void CWnd::Detach() {
    auto it = Windows().find(m_hWnd);
    if (it != Windows().end() && it->second == this) Windows().erase(it);
    m_hWnd = nullptr;
    previousProc_ = nullptr;
}

bool CWnd::SubclassWindow(HWND hwnd) {
    // Keeps the pairing one to one: an object holds at most one window, and a window already in
    // the map is not taken over.
    if (hwnd == nullptr || m_hWnd != nullptr || FromHandlePermanent(hwnd) != nullptr || !::IsWindow(hwnd))
        return false;
    auto previous = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::StandardWndProc)));
    if (previous == nullptr) return false;
    Attach(hwnd, previous);
    return true;
}

bool CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    if (parent == nullptr || parent->m_hWnd == nullptr) return false;
    return SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id)));
}

HWND CWnd::UnsubclassWindow() {
    HWND hwnd = m_hWnd;
    if (hwnd == nullptr) return nullptr;
    // Must come before Detach, which clears previousProc_.
    if (previousProc_ != nullptr)
        ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousProc_));
    Detach();
    return hwnd;
}

// m_hWnd is not cleared here: WM_NCDESTROY, delivered during the call, does that and runs
// PostNcDestroy before this returns.
bool CWnd::DestroyWindow() {
    if (m_hWnd == nullptr) return false;
    return AsBool(::DestroyWindow(m_hWnd));
}

void CWnd::GetWindowText(CString& text) const { text = ReadWindowText(m_hWnd); }

void CWnd::CenterWindow(CWnd* alternateOwner) {
    if (m_hWnd == nullptr) return;
    const bool child = (::GetWindowLongA(m_hWnd, GWL_STYLE) & WS_CHILD) != 0;
    HWND centre = alternateOwner ? alternateOwner->m_hWnd
                                 : (child ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER));
    RECT self;
    ::GetWindowRect(m_hWnd, &self);
    const int width = self.right - self.left;
    const int height = self.bottom - self.top;

    RECT area;  // where the window must stay
    RECT over;  // what it is centred over
    // A child is positioned in its parent's client coordinates, a top-level window in screen
    // coordinates, so both rectangles are brought into the matching system.
    if (child) {
        HWND parent = ::GetParent(m_hWnd);
        ::GetClientRect(parent, &area);
        if (centre != nullptr && centre != parent) {
            ::GetWindowRect(centre, &over);
            ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&over), 2);
        } else {
            over = area;
        }
    } else {
        HMONITOR monitor = ::MonitorFromWindow(centre ? centre : m_hWnd, MONITOR_DEFAULTTONEAREST);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (monitor != nullptr && ::GetMonitorInfoA(monitor, &info))
            area = info.rcWork;
        else
            ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
        // An owner that cannot be seen is no place to centre over.
        if (centre != nullptr && ::IsWindowVisible(centre) && !::IsIconic(centre))
            ::GetWindowRect(centre, &over);
        else
            over = area;
    }
    // With `over` from 100 to 500 and a width of 200, x is 100 + (400 - 200) / 2 = 200.
    int x = over.left + ((over.right - over.left) - width) / 2;
    int y = over.top + ((over.bottom - over.top) - height) / 2;
    // The left and top edges are tested last, so they win when the window is larger than the area.
    // For an area of 0 to 800 and a width of 1000, x goes from -100 to -200 and then to 0.
    if (x + width > area.right) x = area.right - width;
    if (x < area.left) x = area.left;
    if (y + height > area.bottom) y = area.bottom - height;
    if (y < area.top) y = area.top;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CWnd::UpdateData(bool saveAndValidate) {
    // A count, not a flag, so a nested UpdateData does not lift the outer one's lock; the
    // destructor releases it even if the exchange throws. While it is above zero, OnCommand
    // swallows control notifications.
    struct Lock {
        int& count;
        explicit Lock(int& c) : count(c) { ++count; }
        ~Lock() { --count; }
    } lock(notifyLock_);
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.Failed();
}

void CWnd::DoDataExchange(CDataExchange*) {}

void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnPaint() { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }

// Forwards the raw parameters saved by StandardWndProc, so it is meaningful only while a message
// is being handled.
LRESULT CWnd::Default() { return DefWindowProc(current.message, current.wParam, current.lParam); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A stored window procedure may be a special handle instead of a plain function address, so it
    // must go through CallWindowProcA.
    if (previousProc_ != nullptr) return ::CallWindowProcA(previousProc_, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result)) return result;
    return DefWindowProc(message, wParam, lParam);
}

// False sends the message on to DefWindowProc; true means `*result` is the final answer.
bool CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    *result = 0;
    if (message == WM_COMMAND) return OnCommand(wParam, lParam);
    if (message == WM_HELP) {
        // F1 asks for help: the help command, by this window's map or the application's.
        OnCommand(MAKEWPARAM(ID_HELP, 0), 0);
        *result = TRUE;
        return true;
    }
    const MessageMapEntry* e = FindMessageEntry(GetMessageMap(), message, 0, 0);
    if (e == nullptr) return false;
    *result = e->call(this, wParam, lParam);
    return true;
}

bool CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    // For wParam 0x030003E9 the id is 0x03E9 (1001) and the code 0x0300, an edit control's change
    // notice. lParam is the control's window, or zero for menus and accelerators.
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    // Our own writes into the controls during data exchange are not the user's.
    if (lParam != 0 && notifyLock_ > 0) return true;
    if (OnCmdMsg(id, code)) return true;
    // Plain commands the window does not handle go on to the application.
    if (code == 0 && AfxGetApp() != nullptr && AfxGetApp()->OnCmdMsg(id, code)) return true;
    return false;
}

LRESULT CALLBACK CWnd::StandardWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = FromHandlePermanent(hwnd);
    // Reached for messages that arrive when no object is registered for the window.
    if (wnd == nullptr) return ::DefWindowProcA(hwnd, message, wParam, lParam);
    LRESULT result = 0;
    {
        MessageScope scope(hwnd, message, wParam, lParam);
        try {
            result = wnd->WindowProc(message, wParam, lParam);
        } catch (...) {
            // Nothing may unwind into the system's code. The message counts as
            // handled; the window stays as it was.
            result = 0;
        }
    }
    // The handler may have detached or deleted the object, so the map is asked again and `wnd` is
    // only compared, not dereferenced, until it is known to be registered.
    if (message == WM_NCDESTROY && FromHandlePermanent(hwnd) == wnd) {
        // Unregistering first leaves m_hWnd null, so PostNcDestroy may delete the object without
        // its destructor destroying the window again. Nothing below uses `wnd`.
        wnd->UnsubclassWindow();
        try {
            wnd->PostNcDestroy();
        } catch (...) {
        }
    }
    return result;
}

bool CStatic::Create(const char* text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    if (m_hWnd != nullptr || parent == nullptr || parent->m_hWnd == nullptr) return false;
    // Messages sent during creation go to the system's STATIC procedure; this object sees only
    // those that follow SubclassWindow.
    HWND hwnd = ::CreateWindowExA(0, "STATIC", text, style, rect.left, rect.top, rect.right - rect.left,
                                  rect.bottom - rect.top, parent->m_hWnd,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), AfxGetInstanceHandle(),
                                  nullptr);
    if (hwnd == nullptr) return false;
    if (!SubclassWindow(hwnd)) {
        ::DestroyWindow(hwnd);
        return false;
    }
    return true;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // The first exchange attaches the control; later ones, in either direction, find it attached
    // and leave it alone.
    if (control.m_hWnd != nullptr) return;
    if (!control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd)) dx->Fail();
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND item = dx->m_pDlgWnd->GetDlgItem(id);
    if (item == nullptr) {
        dx->Fail();
        return;
    }
    const std::string shown = ReadWindowText(item);
    if (dx->m_bSaveAndValidate) {
        value = shown;
    } else if (value.str() != shown) {
        // Rewriting the same text would only flicker and move the caret.
        ::SetWindowTextA(item, value);
    }
}
