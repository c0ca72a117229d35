#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runtime.h"

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

namespace tavisto::runtime {

bool PathExists(const char* path) {
    struct stat st;
    return path != nullptr && *path != '\0' && ::stat(path, &st) == 0;
}

bool SameExistingFile(const char* a, const char* b) {
    struct stat sa, sb;
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SetFileTimes(const char* path, std::int64_t accessTime, std::int64_t modifyTime) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(accessTime);
    times[0].tv_nsec = 0;
    times[1].tv_sec = static_cast<time_t>(modifyTime);
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool GetFileTimes(const char* path, FileTimes* times) {
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    times->accessTime = st.st_atim.tv_sec;
    times->modifyTime = st.st_mtim.tv_sec;
    return true;
}

// A folder opens as a stream on Linux but not on Windows; refuse it here too.
std::FILE* OpenRead(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    struct stat st;
    if (f != nullptr && ::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

std::FILE* OpenWrite(const char* path) { return std::fopen(path, "wb"); }

bool Seek(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t SizeOf(std::FILE* file) {
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

}  // namespace tavisto::runtime
