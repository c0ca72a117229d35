// The progress window: a modeless dialog (template 500) with a caption, one line
// of message text, a bar and a percentage. At most one exists; the progress API
// (progress_api.h) creates, drives and destroys it.
#pragma once

#include <cstdint>

#include "mfc.h"

namespace tavisto::ui {

// The bar, a static control that paints itself: a sunken frame, blue up to the
// percentage, grey after it.
class ProgressBarStatic : public CStatic {
public:
    ProgressBarStatic() = default;

    int percent = 0;  // 0..100

    void OnPaint();
    // Paints the bar for the percentage over a client rectangle of any context.
    static void Paint(HDC dc, const RECT& client, int percent);

    DECLARE_MESSAGE_MAP()
};

class ProgressDialog : public CDialog {
public:
    explicit ProgressDialog(CWnd* parent);

    int ownCancelFlag = 0;
    // The cancel-request flag: ownCancelFlag until ProgressShow binds a caller's int.
    int* cancelFlag = &ownCancelFlag;
    // Give 0 % until a range is set.
    std::int32_t rangeLow = 0;
    std::int32_t rangeHigh = 0;
    ProgressBarStatic bar;
    // The window that was active when the window was last shown.
    HWND previousActive = nullptr;
    // The owner while this window holds it disabled (from Show to Hide or the
    // window's end), as the system's modal dialogs do; none otherwise.
    HWND disabledOwner = nullptr;
    CButton cancelButton;
    CString percentText;
    CString messageText;

    void SetMessage(const char* text);
    // low maps to 0 %, high to 100 %; the percentage becomes 0.
    void SetRange(std::int32_t low, std::int32_t high);
    void SetPosition(std::int32_t position);
    // Clamps to 0..100; only a change reformats the label and repaints.
    void SetPercent(int value);
    // Binds the flag (none keeps the earlier binding), clears it, disables the
    // owner and shows the window on top of the others.
    void Show(int* flag);
    // Enables the owner again, hides the window and brings back the window that
    // was active before.
    void Hide();
    // Enables the owner if this window disabled it. Done before the window hides
    // or goes: the system hands the activation to the owner only if it is enabled
    // by then, else to another program's window.
    void ReleaseOwner();

    void OnCancelClicked();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Releases the object: made on the heap, it lives exactly as long as its window.
    void PostNcDestroy() override;
    bool OnInitDialog() override;
    // The operation can't be stopped, so Enter, Escape and the close box leave the
    // window up until its caller closes it.
    void OnOK() override;
    void OnCancel() override;

    DECLARE_MESSAGE_MAP()

private:
    // Paints what changed now, not at the next pump: the caller may not pump again.
    void PaintNow();
};

// The one progress window; empty while there is none. Set by ProgressOpen,
// emptied when the window is destroyed.
extern ProgressDialog* progressDialog;

}  // namespace tavisto::ui
