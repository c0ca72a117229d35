#include "info_dialogs.h"

#include "resource.h"

namespace tavisto::ui {

AboutDialog::AboutDialog() : CDialog(IDD_ABOUT) {}

BOOL AboutDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    return TRUE;
}

MakerInfoDialog::MakerInfoDialog(CWnd* parent) : CDialog(IDD_MAKER_INFO, parent) {}

BOOL MakerInfoDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    return TRUE;
}

}  // namespace tavisto::ui
