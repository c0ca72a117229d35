#include "progress_dialog.h"

#include <new>

#include "install_progress.h"
#include "progress_api.h"
#include "resource.h"

namespace tavisto::ui {

ProgressDialog* progressDialog = nullptr;

namespace {

constexpr COLORREF kFrameShadow = RGB(128, 128, 128);
constexpr COLORREF kFrameLight = RGB(255, 255, 255);
constexpr COLORREF kDone = RGB(0, 0, 255);
constexpr COLORREF kToDo = RGB(128, 128, 128);

int Clamp(int value) { return value < 0 ? 0 : (value > 100 ? 100 : value); }

}  // namespace

BEGIN_MESSAGE_MAP(ProgressBarStatic, CStatic)
    ON_WM_PAINT()
END_MESSAGE_MAP()

void ProgressBarStatic::OnPaint() {
    CPaintDC dc(this);
    RECT client;
    GetClientRect(&client);
    Paint(dc, client, percent);
}

void ProgressBarStatic::Paint(HDC dc, const RECT& client, int percent) {
    CDC target(dc);
    target.Draw3dRect(client, kFrameShadow, kFrameLight);
    // The ring between the frame and the fill keeps what the erase left.
    RECT inner = client;
    ::InflateRect(&inner, -2, -2);
    if (inner.right <= inner.left || inner.bottom <= inner.top) return;  // a fill would run backwards
    const LONG split = inner.left + (inner.right - inner.left) * Clamp(percent) / 100;
    const RECT done = {inner.left, inner.top, split, inner.bottom};
    const RECT toDo = {split, inner.top, inner.right, inner.bottom};
    HBRUSH doneBrush = ::CreateSolidBrush(kDone);
    HBRUSH toDoBrush = ::CreateSolidBrush(kToDo);
    if (doneBrush != nullptr) {
        ::FillRect(dc, &done, doneBrush);
        ::DeleteObject(doneBrush);
    }
    if (toDoBrush != nullptr) {
        ::FillRect(dc, &toDo, toDoBrush);
        ::DeleteObject(toDoBrush);
    }
}

BEGIN_MESSAGE_MAP(ProgressDialog, CDialog)
    ON_BN_CLICKED(IDC_PROGRESS_CANCEL, OnCancelClicked)
END_MESSAGE_MAP()

ProgressDialog::ProgressDialog(CWnd* parent) : CDialog(IDD_PROGRESS, parent) {}

void ProgressDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PROGRESS_CANCEL, cancelButton);
    DDX_Text(dx, IDC_PROGRESS_PERCENT, percentText);
    DDX_Text(dx, IDC_PROGRESS_MESSAGE, messageText);
}

bool ProgressDialog::OnInitDialog() {
    CDialog::OnInitDialog();  // both labels from the (empty) members
    bar.SubclassDlgItem(IDC_PROGRESS_BAR, this);
    *cancelFlag = 0;
    return true;
}

LRESULT ProgressDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Destroyed some other way than by ProgressClose: the owner is not left disabled.
    if (message == WM_DESTROY) ReleaseOwner();
    return CDialog::WindowProc(message, wParam, lParam);
}

void ProgressDialog::PostNcDestroy() {
    if (progressDialog == this) progressDialog = nullptr;
    delete this;
}

// Enter, Escape, the close box and Alt+F4 end nothing: the install under this
// window runs to its end, and the window is closed by the progress API alone.
void ProgressDialog::OnOK() {}
void ProgressDialog::OnCancel() {}

void ProgressDialog::OnCancelClicked() { *cancelFlag = 1; }

void ProgressDialog::SetMessage(const char* text) {
    messageText = text;
    UpdateData(false);
    PaintNow();
}

void ProgressDialog::SetRange(std::int32_t low, std::int32_t high) {
    rangeLow = low;
    rangeHigh = high;
    SetPosition(low);
}

void ProgressDialog::SetPosition(std::int32_t position) {
    SetPercent(install::ProgressPercent(position, rangeLow, rangeHigh));
}

void ProgressDialog::SetPercent(int value) {
    value = Clamp(value);
    if (value == bar.percent) return;
    percentText.Format("%u%%", static_cast<unsigned>(value));
    bar.percent = value;
    if (bar.m_hWnd != nullptr) bar.Invalidate(true);
    UpdateData(false);
    PaintNow();
}

void ProgressDialog::Show(int* flag) {
    if (flag != nullptr) cancelFlag = flag;
    *cancelFlag = 0;
    // The window to go back to is taken only when another window is active:
    // shown again while it is active itself, it keeps the one it had.
    HWND active = ::GetActiveWindow();
    if (active != m_hWnd) previousActive = active;
    // The owner takes no input while this window shows over it. One it finds
    // disabled (by a modal box, say) is left to whoever disabled it.
    HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    if (disabledOwner == nullptr && owner != nullptr && ::IsWindowEnabled(owner)) {
        ::EnableWindow(owner, FALSE);
        disabledOwner = owner;
    }
    ShowWindow(SW_SHOWNOACTIVATE);
    ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    SetPercent(0);
    PaintNow();
}

void ProgressDialog::Hide() {
    if (!IsWindowVisible()) return;
    ReleaseOwner();
    ShowWindow(SW_HIDE);
    HWND back = previousActive;
    if (back == nullptr || !::IsWindow(back)) {
        CWnd* main = AfxGetMainWnd();
        back = main != nullptr ? main->m_hWnd : nullptr;
    }
    if (back != nullptr && ::IsWindow(back)) ::BringWindowToTop(back);
}

void ProgressDialog::ReleaseOwner() {
    HWND owner = disabledOwner;
    disabledOwner = nullptr;
    if (owner != nullptr && ::IsWindow(owner)) ::EnableWindow(owner, TRUE);
}

// Painted when a text or the bar changes, not at the next pump: the apply
// between two pumps can be long, and what is set should show when it is set.
void ProgressDialog::PaintNow() {
    if (m_hWnd != nullptr && IsWindowVisible()) ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

}  // namespace tavisto::ui

// The progress API over the one window. Called from the install procedure and
// the engine's callback, inside window procedures: nothing may escape.
namespace {

using tavisto::ui::progressDialog;
using tavisto::ui::ProgressDialog;

template <class Step>
void WithWindow(Step step) noexcept {
    if (progressDialog == nullptr) return;
    try {
        step(*progressDialog);
    } catch (...) {
    }
}

}  // namespace

void ProgressOpen(CWnd* parent) {
    if (progressDialog != nullptr) return;  // only re-entry gets here: the window stays as it is
    auto* dialog = new (std::nothrow) ProgressDialog(parent);
    if (dialog == nullptr) return;
    progressDialog = dialog;
    bool made = false;
    try {
        made = dialog->Create(IDD_PROGRESS, parent);
    } catch (...) {
    }
    // A window destroyed while it was made has released its object already, and
    // without a window every other function does nothing.
    if (!made && progressDialog != nullptr) {
        progressDialog = nullptr;
        if (dialog->m_hWnd != nullptr) {
            dialog->DestroyWindow();  // releases it
        } else {
            delete dialog;
        }
    }
}

void ProgressClose() {
    WithWindow([](ProgressDialog& dialog) {
        // Before the window goes, since going it hands the activation on.
        dialog.ReleaseOwner();
        if (!dialog.DestroyWindow() && progressDialog == &dialog && dialog.m_hWnd == nullptr) {
            progressDialog = nullptr;
            delete &dialog;
        }
    });
}

void ProgressSetTitle(const char* text) {
    WithWindow([text](ProgressDialog& dialog) { dialog.SetWindowText(text != nullptr ? text : ""); });
}

void ProgressSetText(const char* text) {
    WithWindow([text](ProgressDialog& dialog) { dialog.SetMessage(text); });
}

void ProgressShow(int* cancelFlag) {
    WithWindow([cancelFlag](ProgressDialog& dialog) { dialog.Show(cancelFlag); });
}

void ProgressHide() {
    WithWindow([](ProgressDialog& dialog) { dialog.Hide(); });
}

void ProgressPump() {
    if (progressDialog == nullptr) return;
    // Every message of the thread, for any window; no keyboard translation.
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
}

void ProgressSetRange(std::int32_t low, std::int32_t high) {
    WithWindow([low, high](ProgressDialog& dialog) { dialog.SetRange(low, high); });
}

void ProgressSetPos(std::int32_t position) {
    WithWindow([position](ProgressDialog& dialog) { dialog.SetPosition(position); });
}
