#include "installer_app.h"

#include "installer_dialog.h"

namespace tavisto::ui {

DrawingPool* drawingPool = nullptr;

BEGIN_MESSAGE_MAP(InstallerApp, CWinApp)
    ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

InstallerApp::InstallerApp() : CWinApp(nullptr) { drawingPool = nullptr; }

InstallerApp::~InstallerApp() {
    // The pool, once start-up creates one, is deleted here.
}

BOOL InstallerApp::InitInstance() {
    Enable3dControls();
    SetDialogBkColor(::GetSysColor(COLOR_BTNFACE), RGB(0, 0, 0));
    LoadStdProfileSettings(4);
    // The drawing pool is created here, before the main dialog, once it exists.

    InstallerDialog dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}

}  // namespace tavisto::ui
