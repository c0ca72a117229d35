#include "loader.h"

#include <string>

namespace tavisto::loader {

namespace {

// Windows 8, and Windows 7 with its loader update (KB2533623), have these;
// looked up, so that the program still starts where they are missing.
using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

SetDefaultDllDirectoriesFunction FindSetDefaultDllDirectories() {
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return nullptr;
    return reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
}

}  // namespace

bool RestrictDllSearch() {
    if (SetDefaultDllDirectoriesFunction restrict = FindSetDefaultDllDirectories())
        if (restrict(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
    // Takes the current folder out of the search; the program's folder stays in.
    ::SetDllDirectoryA("");
    return false;
}

HMODULE LoadSystemLibrary(const char* name) {
    if (HMODULE module = ::LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
    // Systems without the search flags refuse them as an invalid parameter: a full
    // path into the system folder, whose imports are then searched from there.
    if (::GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    char folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryA(folder, sizeof folder);
    if (length == 0 || length >= sizeof folder) return nullptr;
    const std::string path = std::string(folder, length) + "\\" + name;
    return ::LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace tavisto::loader
