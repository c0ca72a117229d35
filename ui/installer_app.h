// The application object: starts the program, runs the main dialog, ends.
#pragma once

#include "mfc.h"

namespace tavisto::ui {

class DrawingPool;

// The drawing resource pool that start-up creates and the application object
// owns; empty while there is none.
extern DrawingPool* drawingPool;

// The dialogs' background and text in the system's button colours as they are
// now (a high-contrast theme has a black face and white text): at start and
// again whenever the user changes the colours.
void UseSystemDialogColours();

class InstallerApp : public CWinApp {
public:
    InstallerApp();
    ~InstallerApp() override;
    // Runs the main dialog modally; returns false, so the program ends with it.
    bool InitInstance() override;
    // The process's exit code: the main dialog's, the outcome of its last Install.
    int ExitInstance() override;

    int exitCode = 0;

    DECLARE_MESSAGE_MAP()
};

}  // namespace tavisto::ui
