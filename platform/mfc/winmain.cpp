// The program's entry, in its own object file so that test programs with their
// own main() do not pull it in.
#include "loader.h"
#include "mfc.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    // Before any window: the system loads DLLs for windows and dialogs on demand.
    tavisto::loader::RestrictDllSearch();
    return AfxWinMain(instance, showCommand);
}
