// The program's load configuration directory. Its DependentLoadFlags make the
// loader of Windows 10 1607 and later resolve the program's static imports, and
// theirs, from the system folder only, before any of the program's code runs.
// Earlier systems ignore the field. This toolchain's linker does not point the
// PE header at the structure; set_load_config.py does after the link.
#include <windows.h>

#include <cstddef>

namespace tavisto::loader {

// The x86 layout up to SecurityCookie: 64 bytes, the directory size that every
// Windows from XP on accepts for an x86 image. Nothing else is asked of the
// loader: no security cookie, no handler tables.
struct LoadConfig32 {
    DWORD Size;
    DWORD TimeDateStamp;
    WORD MajorVersion;
    WORD MinorVersion;
    DWORD GlobalFlagsClear;
    DWORD GlobalFlagsSet;
    DWORD CriticalSectionDefaultTimeout;
    DWORD DeCommitFreeBlockThreshold;
    DWORD DeCommitTotalFreeThreshold;
    DWORD LockPrefixTable;
    DWORD MaximumAllocationSize;
    DWORD VirtualMemoryThreshold;
    DWORD ProcessHeapFlags;
    DWORD ProcessAffinityMask;
    WORD CSDVersion;
    WORD DependentLoadFlags;
    DWORD EditList;
    DWORD SecurityCookie;
};
static_assert(sizeof(LoadConfig32) == 64);
static_assert(offsetof(LoadConfig32, DependentLoadFlags) == 0x36);

}  // namespace tavisto::loader

// The name the PE tools look for (with the x86 underscore: __load_config_used).
extern "C" {
extern const tavisto::loader::LoadConfig32 _load_config_used;
__attribute__((used)) const tavisto::loader::LoadConfig32 _load_config_used = {
    sizeof(tavisto::loader::LoadConfig32), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, LOAD_LIBRARY_SEARCH_SYSTEM32, 0, 0};
}
