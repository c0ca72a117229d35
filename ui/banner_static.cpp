#include "banner_static.h"

#include "resource.h"

namespace tavisto::ui {

BEGIN_MESSAGE_MAP(BannerStatic, CStatic)
    ON_WM_PAINT()
END_MESSAGE_MAP()

void BannerStatic::OnPaint() {
    CPaintDC dc(this);
    if (textEnabled == 0) return;

    HBRUSH brush = ::CreateSolidBrush(::GetSysColor(COLOR_BTNFACE));
    if (brush != nullptr) ::FillRect(dc, &dc.m_ps.rcPaint, brush);
    HFONT font = ::CreateFontA(24, 0, 0, 0, 0, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Arial");
    HGDIOBJ previousFont = font != nullptr ? ::SelectObject(dc, font) : nullptr;
    ::SetBkMode(dc, TRANSPARENT);
    // The dialog's text colour, read at each paint like the face: black in the
    // default theme, readable on a high-contrast one.
    ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
    CString text;
    text.LoadString(IDS_WELCOME);
    ::TextOutA(dc, 0, 0, text, text.GetLength());
    if (previousFont != nullptr) ::SelectObject(dc, previousFont);
    if (brush != nullptr) ::DeleteObject(brush);
    if (font != nullptr) ::DeleteObject(font);
}

}  // namespace tavisto::ui
