// Where the Windows programs take their DLLs from. Setup.exe runs elevated from
// the folder it was downloaded to, where any web page may have saved a DLL: no
// DLL may come from the program's own folder or the current one, only from the
// system folder.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavisto::loader {

// Restricts every later DLL load of the process, the system's own loads on the
// program's behalf included, to the system folder. The first thing a program
// does, before any window. Where the system can't restrict that far (Windows 7
// without its loader update), at least the current folder is left out; false
// then, and when even that failed. On Linux the dynamic linker never looks in
// the program's folder or the current one unasked: nothing to do, true.
bool RestrictDllSearch();

#ifdef _WIN32
// A DLL from the system folder and nowhere else, its own imports likewise;
// none when it can't be loaded from there.
HMODULE LoadSystemLibrary(const char* name);
#endif

}  // namespace tavisto::loader
