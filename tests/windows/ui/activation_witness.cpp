// A top-level window of a process of its own, standing in for the other
// programs on a user's desktop (Explorer, a browser): it counts the times it is
// activated. A test asks with WM_APP (the count) and WM_APP + 1 (count from 0
// again); WM_CLOSE ends it.
//
// Windows gives activation to the next enabled top-level window when the active
// one hides and its owner is disabled; a count that goes up while Setup.exe
// installs shows that Setup.exe let the activation go.
#include <windows.h>

namespace {

constexpr char kClass[] = "TavistoActivationWitness";
LONG activations = 0;

LRESULT CALLBACK WitnessProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) ++activations;
        break;
    case WM_APP:
        return activations;
    case WM_APP + 1:
        activations = 0;
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = WitnessProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kClass;
    if (::RegisterClassA(&wc) == 0) return 1;
    // In the top-left corner, clear of Setup.exe's dialog, which is centred.
    HWND window = ::CreateWindowExA(0, kClass, "Activation witness", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 240, 120,
                                    nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 2;
    MSG msg;
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return 0;
}
