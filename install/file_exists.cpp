#include "file_exists.h"

#ifdef _WIN32

#include <io.h>

#include <cstdint>

bool FileExists(const char* path) {
    if (path == nullptr) return false;
    _finddata_t entry;
    const std::intptr_t search = _findfirst(path, &entry);
    if (search == -1) return false;
    _findclose(search);
    return true;
}

#else

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {

bool IsWildcard(char c) { return c == '*' || c == '?'; }

// "*" any run of characters, "?" exactly one; everything else, "[" included,
// stands for itself, as in a Windows directory search.
bool WildcardMatch(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

}  // namespace

// The same search by hand: glob(3) would take "[" as a bracket expression and
// match folders for a trailing "/", neither of which the Windows search does.
bool FileExists(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    if (*name == '\0') return false;  // ends in a separator, "/" included

    // Wildcards count only in the last component.
    for (const char* c = path; c != name; ++c)
        if (IsWildcard(*c)) return false;
    if (std::strpbrk(name, "*?") == nullptr) {
        struct stat st;
        return ::lstat(path, &st) == 0;
    }

    const std::string folder = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (WildcardMatch(name, entry->d_name)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

#endif
