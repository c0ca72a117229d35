// Holds a file open under Windows, as a running program holds its own
// executable or a virus scanner a file it checks:
//
//   hold_open PATH read|none SECONDS [AFTER]
//
// SHARE "read" lets others read it, "none" nothing. Prints "held" once the
// file is open, then waits SECONDS (a fraction allowed); with AFTER, the
// SECONDS count from the moment a file AFTER exists (within 60 s).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: hold_open PATH read|none SECONDS [AFTER]\n");
        return 64;
    }
    const DWORD share = std::strcmp(argv[2], "read") == 0 ? FILE_SHARE_READ : 0;
    const HANDLE h = ::CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_open: can't open %s (%lu)\n", argv[1], ::GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    if (argc == 5) {
        for (int i = 0; i < 12000 && ::GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(5);
    }
    ::Sleep(static_cast<DWORD>(std::atof(argv[3]) * 1000));
    ::CloseHandle(h);
    return 0;
}
