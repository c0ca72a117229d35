// The program's entry, in its own object file so that test programs with their
// own main() do not pull it in.
#include "mfc.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) { return AfxWinMain(instance, showCommand); }
