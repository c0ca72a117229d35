// The platform services the engine and the install procedure rely on: the
// runtime-library and kernel calls on Windows, their POSIX equivalents on Linux.
// Paths are narrow zero-terminated strings, used as given and never resolved.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tavisto::runtime {

// True when something (a file or a folder) exists at the path.
bool PathExists(const char* path);

// ASCII letter case folded; the same answer on every platform and locale.
bool EqualsIgnoreCase(const char* a, const char* b);

// True when both paths name one existing file (same volume and file identity),
// whatever strings name it.
bool SameExistingFile(const char* a, const char* b);

// Sets last-access and last-write times, in seconds since 1970-01-01 UTC.
bool SetFileTimes(const char* path, std::int64_t accessTime, std::int64_t modifyTime);

struct FileTimes {
    std::int64_t accessTime = 0;
    std::int64_t modifyTime = 0;
};
bool GetFileTimes(const char* path, FileTimes* times);

// Binary streams with 64-bit offsets on both platforms.
std::FILE* OpenRead(const char* path);
std::FILE* OpenWrite(const char* path);  // creates or empties
bool Seek(std::FILE* file, std::uint64_t offset);
// Size of an open file, or -1 when it cannot be told.
std::int64_t SizeOf(std::FILE* file);

}  // namespace tavisto::runtime
