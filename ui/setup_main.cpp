// Setup.exe: the one application object of the program. The platform's entry
// (WinMain) runs it.
#include "installer_app.h"

tavisto::ui::InstallerApp theApp;
