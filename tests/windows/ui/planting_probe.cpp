// A program as Setup.exe was before its DLL search was restricted: the common
// dialog library among its static imports, and DLLs loaded by name on demand
// (each argument), as the system loads them for windows and dialogs. Run from
// a folder of planted DLLs, it shows that the planting test sees their loads.
// Once it has loaded them it says so with the file planting_probe.done in its
// current folder and waits to be ended, so its modules can be listed.
#include <windows.h>
#include <commdlg.h>

int main(int argc, char** argv) {
    // Never called; the reference alone makes the import.
    if (argc < 0) ::GetOpenFileNameA(nullptr);
    for (int i = 1; i < argc; ++i) ::LoadLibraryA(argv[i]);
    HANDLE done = ::CreateFileA("planting_probe.done", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (done != INVALID_HANDLE_VALUE) ::CloseHandle(done);
    ::Sleep(60000);
    return 0;
}
