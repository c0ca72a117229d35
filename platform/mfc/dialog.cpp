// Modal and modeless dialogs from templates, their OK and Cancel commands and
// the program's dialog colours.
#include "mfc.h"

namespace {
bool IsClass(HWND hwnd, const char* name) {
    char buffer[32];
    return ::GetClassNameA(hwnd, buffer, sizeof buffer) > 0 && ::lstrcmpiA(buffer, name) == 0;
}
}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

HWND CDialog::OwnerWindow() const {
    if (parent_ != nullptr) return parent_->m_hWnd;
    CWnd* main = AfxGetMainWnd();
    if (main == nullptr || main == this || main->m_hWnd == nullptr || !::IsWindow(main->m_hWnd)) return nullptr;
    return main->m_hWnd;
}

INT_PTR CDialog::DoModal() {
    if (m_hWnd != nullptr) return -1;
    modal_ = true;
    INT_PTR result = ::DialogBoxParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(templateId_), OwnerWindow(),
                                       &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    modal_ = false;
    return result;
}

bool CDialog::Create(UINT templateId, CWnd* parent) {
    if (m_hWnd != nullptr) return false;
    templateId_ = templateId;
    if (parent != nullptr) parent_ = parent;
    modal_ = false;
    HWND hwnd = ::CreateDialogParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(templateId_), OwnerWindow(),
                                     &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    return hwnd != nullptr;
}

void CDialog::EndDialog(int result) {
    if (m_hWnd == nullptr) return;
    if (modal_)
        ::EndDialog(m_hWnd, result);
    else
        ::ShowWindow(m_hWnd, SW_HIDE);  // a modeless window is destroyed by its owner
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The dialog is tied to its object when it initialises; from then on its own
    // window procedure is StandardWndProc, which calls this one only by way of
    // the default processing, so everything else here is "not handled".
    if (message != WM_INITDIALOG || FromHandlePermanent(hwnd) != nullptr) return FALSE;
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    if (dialog == nullptr || !dialog->SubclassWindow(hwnd)) return FALSE;
    LRESULT result = FALSE;
    try {
        // Handled as if it had come through StandardWndProc.
        result = ::CallWindowProcA(&CWnd::StandardWndProc, hwnd, message, wParam, lParam);
    } catch (...) {
        result = FALSE;
    }
    return result;
}

bool CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_INITDIALOG) {
        *result = AsBOOL(OnInitDialog());
        return true;
    }
    if (DialogColours(message, wParam, lParam, result)) return true;
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

bool CDialog::DialogColours(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr || app->DialogBrush() == nullptr) return false;
    if (message != WM_CTLCOLORDLG && message != WM_CTLCOLORSTATIC && message != WM_CTLCOLORBTN) return false;
    // Read-only and disabled edit fields ask as statics; they keep the system's colours.
    if (message == WM_CTLCOLORSTATIC && IsClass(reinterpret_cast<HWND>(lParam), "Edit")) return false;
    auto dc = reinterpret_cast<HDC>(wParam);
    ::SetTextColor(dc, app->DialogTextColor());
    ::SetBkColor(dc, app->DialogBkColor());
    *result = reinterpret_cast<LRESULT>(app->DialogBrush());
    return true;
}
