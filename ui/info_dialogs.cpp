#include "info_dialogs.h"

#include "resource.h"

namespace tavisto::ui {

AboutDialog::AboutDialog() : CDialog(IDD_ABOUT) {}

bool AboutDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    return true;
}

MakerInfoDialog::MakerInfoDialog(CWnd* parent) : CDialog(IDD_MAKER_INFO, parent) {}

bool MakerInfoDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    return true;
}

}  // namespace tavisto::ui
