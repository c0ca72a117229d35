// The About box and the maker information box: fixed texts and an OK button.
#pragma once

#include "mfc.h"

namespace tavisto::ui {

// Without a parent, so it is owned by the main window, over which it is centred.
class AboutDialog : public CDialog {
public:
    AboutDialog();
    bool OnInitDialog() override;
};

// Opens at its template position relative to the parent's client area.
class MakerInfoDialog : public CDialog {
public:
    explicit MakerInfoDialog(CWnd* parent);
    bool OnInitDialog() override;
};

}  // namespace tavisto::ui
