// Checks what the Wine rig hands a program: prints each argument on a line of
// its own, with --window first opens and closes a window on the display, and
// exits with the code given as the first argument; with --crash it dies of an
// access violation instead, before printing anything.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: rig_probe EXIT-CODE [--window|--crash] [ARGS...]\n", stderr);
        return 64;
    }
    if (argc > 2 && std::strcmp(argv[2], "--crash") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    int next = 2;
    if (argc > 2 && std::strcmp(argv[2], "--window") == 0) {
        ++next;
        HWND window = ::CreateWindowExA(0, "STATIC", "rig_probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                        100, nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
        if (window == nullptr) {
            std::fprintf(stderr, "rig_probe: no window (error %lu)\n", ::GetLastError());
            return 70;
        }
        std::printf("window %dx%d\n", ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
        ::DestroyWindow(window);
    }
    for (int i = next; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return std::atoi(argv[1]);
}
