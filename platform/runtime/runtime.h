// The platform services the engine and the install procedure rely on: the
// runtime-library and kernel calls on Windows, their POSIX equivalents on Linux.
// Paths are narrow zero-terminated strings, used as given and never resolved.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// <windows.h> maps these names onto its A/W functions; here they are our own.
// A file that includes <windows.h> after this header must call the A
// functions by their full names.
#ifdef _WIN32
#undef CopyFile
#undef DeleteFile
#undef ReplaceFile
#endif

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

// Puts the file `from` in the place of the file `to` in one step: at every
// moment `to` is either the old file or the new one, never missing. The data
// of `from` reach the disk before it takes the name. False, with both files as
// they were, when it can't be done (a target in use or read-only on Windows,
// another volume, a folder in the way).
bool ReplaceFile(const char* from, const char* to);

// Deletes a file; never a folder.
bool DeleteFile(const char* path);

// Copies the file `from` to `to`, replacing a file that is there, with its
// attributes and last-write time. On Linux the copy is made under a temporary
// name next to `to` and renamed, so a failure leaves `to` as it was.
bool CopyFile(const char* from, const char* to);

// The full path of the running program's executable; empty when it can't be
// told (on Windows also when it is longer than 511 characters).
std::string OwnModulePath();

// The drive and directory of a path as the runtime's path splitting gives
// them: the directory runs up to and including the last separator ("\" or
// "/" on Windows, "/" on Linux), the drive is "X:" on Windows only. A bare file
// name gives an empty folder.
struct PathParts {
    std::string drive;
    std::string directory;
    std::string Folder() const { return drive + directory; }
};
PathParts SplitPath(const char* path);

}  // namespace tavisto::runtime
