#include <windows.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/utime.h>

#include <cstdio>

#include "runtime.h"

namespace tavisto::runtime {

bool PathExists(const char* path) {
    return path != nullptr && *path != '\0' && ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

namespace {
bool FileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    // Query access only, shared every way, so a file in use can still be identified.
    HANDLE h = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BOOL ok = ::GetFileInformationByHandle(h, info);
    ::CloseHandle(h);
    return ok != FALSE;
}
}  // namespace

bool SameExistingFile(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!FileIdentity(a, &ia) || !FileIdentity(b, &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool SetFileTimes(const char* path, std::int64_t accessTime, std::int64_t modifyTime) {
    struct __utimbuf64 times;
    times.actime = accessTime;
    times.modtime = modifyTime;
    return ::_utime64(path, &times) == 0;
}

bool GetFileTimes(const char* path, FileTimes* times) {
    struct __stat64 st;
    if (::_stat64(path, &st) != 0) return false;
    times->accessTime = st.st_atime;
    times->modifyTime = st.st_mtime;
    return true;
}

std::FILE* OpenRead(const char* path) { return std::fopen(path, "rb"); }

std::FILE* OpenWrite(const char* path) { return std::fopen(path, "wb"); }

bool Seek(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::int64_t SizeOf(std::FILE* file) {
    __int64 size = ::_filelengthi64(::_fileno(file));
    return size < 0 ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace tavisto::runtime
