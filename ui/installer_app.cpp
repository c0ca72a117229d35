#include "installer_app.h"

#include <new>

#include "drawing_pool.h"
#include "installer_dialog.h"

namespace tavisto::ui {

DrawingPool* drawingPool = nullptr;

BEGIN_MESSAGE_MAP(InstallerApp, CWinApp)
    ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

void UseSystemDialogColours() {
    if (CWinApp* app = AfxGetApp()) app->SetDialogBkColor(::GetSysColor(COLOR_BTNFACE), ::GetSysColor(COLOR_BTNTEXT));
}

InstallerApp::InstallerApp() : CWinApp(nullptr) { drawingPool = nullptr; }

InstallerApp::~InstallerApp() {
    delete drawingPool;
    drawingPool = nullptr;
}

bool InstallerApp::InitInstance() {
    Enable3dControls();
    UseSystemDialogColours();
    LoadStdProfileSettings(4);
    // Without memory for it the program runs without a pool. A second start-up
    // keeps the pool it has rather than lose it.
    if (drawingPool == nullptr) drawingPool = new (std::nothrow) DrawingPool;

    InstallerDialog dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    exitCode = dialog.exitCode;
    m_pMainWnd = nullptr;
    return false;
}

int InstallerApp::ExitInstance() {
    CWinApp::ExitInstance();
    return exitCode;
}

}  // namespace tavisto::ui
