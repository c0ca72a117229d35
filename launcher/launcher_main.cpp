// The single download's launcher: unpacks the installer folder that bundle
// packed into it where only administrators can write, checks every file,
// runs Setup.exe there, passes on its exit code and removes the folder.
#include <windows.h>

#include "launcher.h"
#include "loader.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Before anything loads a DLL: it runs elevated from the download folder.
    tavisto::loader::RestrictDllSearch();
    return tavisto::launcher::Run();
}
