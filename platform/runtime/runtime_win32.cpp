#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace tavisto::runtime {

bool PathExists(const char* path) {
    return path != nullptr && *path != '\0' && ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool SearchFindsEntry(const char* path) {
    if (path == nullptr) return false;
    _finddata_t entry;
    const std::intptr_t search = ::_findfirst(path, &entry);
    if (search == -1) return false;
    ::_findclose(search);
    return true;
}

namespace {
bool QueryIdentity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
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
    if (!QueryIdentity(a, &ia) || !QueryIdentity(b, &ib)) return false;
    auto identity = [](const BY_HANDLE_FILE_INFORMATION& i) {
        return FileIdentity{i.dwVolumeSerialNumber, (std::uint64_t{i.nFileIndexHigh} << 32) | i.nFileIndexLow};
    };
    return SameIdentity(identity(ia), identity(ib));
}

namespace {
// FILETIME counts 100 ns ticks from 1601-01-01 UTC. The runtime's _utime64 and
// _stat64 garble times before 1970, so the kernel calls are used directly.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;

bool ToFileTime(std::int64_t seconds, FILETIME* time) {
    if (seconds < -kSecondsFrom1601To1970 || seconds > INT64_MAX / kTicksPerSecond - kSecondsFrom1601To1970)
        return false;
    const auto ticks = static_cast<std::uint64_t>((seconds + kSecondsFrom1601To1970) * kTicksPerSecond);
    time->dwLowDateTime = static_cast<DWORD>(ticks);
    time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return true;
}

std::int64_t FromFileTime(const FILETIME& time) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
}
}  // namespace

bool SetFileTimes(const char* path, std::int64_t accessTime, std::int64_t modifyTime) {
    FILETIME access, modify;
    if (!ToFileTime(accessTime, &access) || !ToFileTime(modifyTime, &modify)) return false;
    HANDLE h = ::CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // No creation time: it stays as it is.
    const BOOL ok = ::SetFileTime(h, nullptr, &access, &modify);
    ::CloseHandle(h);
    return ok != FALSE;
}

bool GetFileTimes(const char* path, FileTimes* times) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    times->accessTime = FromFileTime(data.ftLastAccessTime);
    times->modifyTime = FromFileTime(data.ftLastWriteTime);
    return true;
}

File OpenRead(const char* path) { return File(std::fopen(path, "rb")); }

// Windows names no FIFOs in the file system; a named pipe opens as a file.
File OpenPipeRead(const char* path) { return OpenRead(path); }

// Shared for deletion, so an interrupt can remove a temporary while it is
// being written (the name goes at once, the file when its last handle
// closes); otherwise as fopen's "wb".
File OpenWrite(const char* path) {
    HANDLE h = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Where StreamReason looks for the system's reason.
        const DWORD code = ::GetLastError();
        _doserrno = code;
        errno = code == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return File();
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return File();
    }
    std::FILE* f = ::_fdopen(fd, "wb");
    if (f == nullptr) ::_close(fd);
    return File(f);
}

bool Seek(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool FlushToDisk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (::FlushFileBuffers(handle)) return true;
    _doserrno = ::GetLastError();
    return false;
}

void StartWriteBack(std::FILE*) {}

std::int64_t SizeOf(std::FILE* file) {
    __int64 size = ::_filelengthi64(::_fileno(file));
    return size < 0 ? -1 : static_cast<std::int64_t>(size);
}

std::size_t ReadAt(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t n) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return 0;
    auto* into = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < n) {
        // A synchronous handle reads at the OVERLAPPED offset and waits.
        OVERLAPPED at{};
        const std::uint64_t where = offset + got;
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        const std::size_t want = n - got < 0x40000000u ? n - got : 0x40000000u;
        DWORD read = 0;
        if (!::ReadFile(handle, into + got, static_cast<DWORD>(want), &read, &at) || read == 0) break;
        got += read;
    }
    return got;
}

namespace {

// The reason behind the thread's last error. A scanner or indexer that has a
// fresh file open for a moment shows as a sharing or lock violation, or as
// access denied while it holds the file without delete sharing.
bool Failed(FileFault* fault) {
    const DWORD error = ::GetLastError();
    FileFault why = FileFault::kRefused;
    if (error == ERROR_NOT_SAME_DEVICE) why = FileFault::kOtherVolume;
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED)
        why = FileFault::kInUse;
    if (fault != nullptr) *fault = why;
    return false;
}

bool Done(FileFault* fault) {
    if (fault != nullptr) *fault = FileFault::kNone;
    return true;
}

// Windows refuses to replace or delete a read-only file, with access denied;
// Wine running as root does not. Asked first, so both keep the file, and the
// refusal is final rather than a file in use; so is a folder's.
bool RefusedForGood(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

bool Refused(FileFault* fault) {
    if (fault != nullptr) *fault = FileFault::kRefused;
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

}  // namespace

bool ReplaceFileAtomically(const char* from, const char* to, FileFault* fault) {
    // One rename that replaces: the target is never missing, and the call
    // returns only once the move is on disk. No copying across volumes, which
    // would rewrite the target in place: that is ERROR_NOT_SAME_DEVICE.
    if (RefusedForGood(to)) return Refused(fault);
    if (!::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Failed(fault);
    return Done(fault);
}

bool RemoveFile(const char* path, FileFault* fault) {
    if (RefusedForGood(path)) return Refused(fault);
    return ::DeleteFileA(path) ? Done(fault) : Failed(fault);
}

bool CopyToNewFile(const char* from, const char* to) {
    const HANDLE in = ::CreateFileA(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    const HANDLE out = ::CreateFileA(to, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        ::CloseHandle(in);
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        DWORD put = 0;
        if (!::WriteFile(out, buffer.data(), got, &put, nullptr) || put != got) {
            ok = false;
            break;
        }
    }
    // On the disk before it can take the target's name.
    ok = ok && ::FlushFileBuffers(out);
    ::CloseHandle(in);
    ok = ::CloseHandle(out) && ok;
    if (!ok) ::DeleteFileA(to);
    return ok;
}

void Pause(unsigned milliseconds) { ::Sleep(milliseconds); }

void PreferLargePages(void*, std::size_t) {}

bool CopyFileTo(const char* from, const char* to) {
    if (!::CopyFileA(from, to, FALSE)) return false;
    // CopyFile carries the alternate streams, the zone mark of a download
    // among them: the copy would open as a file from the Internet (Office's
    // Protected View). Installed, it is the product's own. Best effort: a
    // file system without streams has none to remove.
    const std::string zone = std::string(to) + ":Zone.Identifier";
    const DWORD error = ::GetLastError();
    ::DeleteFileA(zone.c_str());
    ::SetLastError(error);
    return true;
}

std::string OwnModulePath() {
    char path[512];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
    // A full buffer means the path was cut (and, on older systems, not terminated).
    if (length == 0 || length >= sizeof path) return {};
    return std::string(path, length);
}

namespace {
bool IsLeadByte(unsigned char c) { return ::IsDBCSLeadByte(c) != FALSE; }
}  // namespace

PathParts SplitPath(const char* path) { return SplitWindowsPath(path, &IsLeadByte); }

LeadBytePredicate AnsiLeadBytes() { return &IsLeadByte; }

bool ReadAppPath(const char* executable, std::string* value) {
    const std::string subkey = std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + executable;
    // On 64-bit Windows a 32-bit program sees the registry's 32-bit view,
    // where a 32-bit installer of the product wrote the entry; a 64-bit
    // installer wrote the 64-bit view, asked next (32-bit Windows ignores the flag).
    HKEY key = nullptr;
    bool open = false;
    for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_64KEY}})
        if (!open) open = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ | view, &key) == ERROR_SUCCESS;
    if (!open) return false;
    // Zeroed, and the read is offered one byte less than it holds, so the value
    // is always followed by a zero byte whatever its type and length.
    char buffer[260] = {};
    DWORD size = sizeof buffer - 1;
    const LONG read = ::RegQueryValueExA(key, "Path", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    ::RegCloseKey(key);
    if (read != ERROR_SUCCESS) return false;
    buffer[sizeof buffer - 1] = '\0';
    *value = buffer;
    return true;
}

bool HasRegistry() { return true; }

std::string AsFolder(std::string_view folder) {
    std::string text(folder);
    if (!text.empty() && text.back() != '\\' && text.back() != '/') text += '\\';
    return text;
}

bool IsTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

int TerminalColumns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(handle, &info)) return ColumnsFromEnvironment();
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? width : ColumnsFromEnvironment();
}

void SetBinaryMode(std::FILE* stream) { ::_setmode(::_fileno(stream), _O_BINARY); }

namespace {

std::string MessageOf(DWORD code) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (message.empty()) message = "system error " + std::to_string(code);
    return message;
}

}  // namespace

std::string SystemReason() { return MessageOf(::GetLastError()); }

std::string StreamReason() {
    // The runtime keeps the system's code of its last failure beside errno.
    const unsigned long code = _doserrno;
    if (code != 0) return MessageOf(code);
    return std::strerror(errno);
}

PathKind KindOf(const char* path) {
    if (path == nullptr || *path == '\0') return PathKind::kNone;
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return PathKind::kFolder;
    // Query access only: devices such as NUL and CON open this way too, and a
    // named pipe is not consumed.
    HANDLE h = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return attributes != INVALID_FILE_ATTRIBUTES ? PathKind::kFile : PathKind::kNone;
    const DWORD type = ::GetFileType(h);
    ::CloseHandle(h);
    switch (type) {
        case FILE_TYPE_DISK: return PathKind::kFile;
        case FILE_TYPE_CHAR: return PathKind::kDevice;
        case FILE_TYPE_PIPE: return PathKind::kFifo;
        default: return PathKind::kOther;
    }
}

// A file renamed over a symbolic link on Windows replaces the link; the tool
// names no links there, so the path is taken as it is.
std::string FollowLinks(const char* path) { return path; }

namespace {

constexpr std::size_t kSuffixDigits = 8;

// The interrupt's table. The console's control handler runs on a thread of
// its own, so the table is guarded by a lock, which making a temporary holds
// from its name to its creation; after an interrupt nothing new is made.
enum SlotKind { kFree, kFileSlot, kFolderSlot };
constexpr int kSlots = 16;
constexpr std::size_t kSlotPath = 4096;
struct Slot {
    SlotKind kind = kFree;
    char path[kSlotPath];
};
Slot g_slots[kSlots];
bool g_interrupted = false;

CRITICAL_SECTION* TableLock() {
    static CRITICAL_SECTION lock;
    static const bool ready = (::InitializeCriticalSection(&lock), true);
    (void)ready;
    return &lock;
}

class TableHeld {
public:
    TableHeld() { ::EnterCriticalSection(TableLock()); }
    ~TableHeld() { ::LeaveCriticalSection(TableLock()); }
    TableHeld(const TableHeld&) = delete;
    TableHeld& operator=(const TableHeld&) = delete;
};

void RemoveTree(const std::string& folder, int depth) {
    if (depth > 0) {
        WIN32_FIND_DATAA entry;
        HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = entry.cFileName;
                if (name == "." || name == "..") continue;
                const std::string child = folder + "\\" + name;
                if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                    (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                    RemoveTree(child, depth - 1);
                else
                    ::DeleteFileA(child.c_str());
            } while (::FindNextFileA(search, &entry));
            ::FindClose(search);
        }
    }
    ::RemoveDirectoryA(folder.c_str());
}

constexpr int kTreeDepth = 16;

void RemoveSlotTarget(SlotKind kind, const char* path) {
    // Files the tool writes are opened sharing deletion (OpenWrite), so
    // they go even while a write is under way: at the latest when the
    // process ends.
    if (kind == kFileSlot) ::DeleteFileA(path);
    if (kind == kFolderSlot) RemoveTree(path, kTreeDepth);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    const TableHeld held;
    g_interrupted = true;
    for (Slot& slot : g_slots) {
        RemoveSlotTarget(slot.kind, slot.path);
        slot.kind = kFree;
    }
    // The default handler ends the process with STATUS_CONTROL_C_EXIT.
    return FALSE;
}

// A new file named `prefix` and eight hex digits, made exclusively; its path
// also in `slot` when one is given.
std::string CreateExclusive(const std::string& prefix, Slot* slot) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        const unsigned value = (::GetCurrentProcessId() * 2654435761u) ^ (::GetTickCount() * 40503u) ^ (counter++ * 97u);
        std::snprintf(suffix, sizeof suffix, "%08X", value);
        const std::string path = prefix + suffix;
        HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            if (slot != nullptr) {
                std::memcpy(slot->path, path.c_str(), path.size() + 1);
                slot->kind = kFileSlot;
            }
            return path;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

std::string TemporaryFolderPrefix(const char* tag) {
    char folder[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH) return {};
    return std::string(folder, length) + tag;
}

// Makes the file or folder of a new temporary in a free slot.
template <typename Make>
void MakeRegistered(std::size_t longestPath, std::string* path, int* slotOut, Make make) {
    const TableHeld held;
    if (g_interrupted) {
        ::SetLastError(ERROR_OPERATION_ABORTED);
        return;
    }
    for (int i = 0; i < kSlots; ++i) {
        if (g_slots[i].kind != kFree) continue;
        if (longestPath >= kSlotPath) break;
        *path = make(&g_slots[i]);
        if (!path->empty()) *slotOut = i;
        return;
    }
    ::SetLastError(longestPath >= kSlotPath ? ERROR_FILENAME_EXCED_RANGE : ERROR_TOO_MANY_OPEN_FILES);
}

}  // namespace

std::string CreateFileBeside(const char* beside, const char* tag) {
    return CreateExclusive(NameBeside(beside, tag, kSuffixDigits), nullptr);
}

std::string CreateTemporaryFile(const char* tag) {
    const std::string prefix = TemporaryFolderPrefix(tag);
    return prefix.empty() ? prefix : CreateExclusive(prefix, nullptr);
}

void RemoveTemporariesOnInterrupt() {
    (void)TableLock();
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

Temporary Temporary::FileBeside(const char* beside, const char* tag) {
    Temporary t;
    const std::string prefix = NameBeside(beside, tag, kSuffixDigits);
    MakeRegistered(prefix.size() + kSuffixDigits, &t.path_, &t.slot_,
                   [&](Slot* slot) { return CreateExclusive(prefix, slot); });
    return t;
}

Temporary Temporary::FileInTemporaryFolder(const char* tag) {
    Temporary t;
    const std::string prefix = TemporaryFolderPrefix(tag);
    if (prefix.empty()) return t;
    MakeRegistered(prefix.size() + kSuffixDigits, &t.path_, &t.slot_,
                   [&](Slot* slot) { return CreateExclusive(prefix, slot); });
    return t;
}

Temporary Temporary::Folder(const std::string& path) {
    Temporary t;
    t.folder_ = true;
    MakeRegistered(path.size(), &t.path_, &t.slot_, [&](Slot* slot) {
        if (!::CreateDirectoryA(path.c_str(), nullptr)) return std::string();
        std::memcpy(slot->path, path.c_str(), path.size() + 1);
        slot->kind = kFolderSlot;
        return path;
    });
    return t;
}

void Temporary::Keep() {
    if (slot_ >= 0) {
        const TableHeld held;
        g_slots[slot_].kind = kFree;
    }
    slot_ = -1;
    path_.clear();
}

void Temporary::Remove() {
    if (path_.empty()) return;
    const DWORD saved = ::GetLastError();
    {
        const TableHeld held;
        if (slot_ < 0 || g_slots[slot_].kind != kFree) RemoveSlotTarget(folder_ ? kFolderSlot : kFileSlot, path_.c_str());
        if (slot_ >= 0) g_slots[slot_].kind = kFree;
    }
    ::SetLastError(saved);
    slot_ = -1;
    path_.clear();
}

std::uint32_t FileAttributes(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
}

bool CanWriteFile(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || CopyRefusal(attributes) != nullptr) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // Held by a program that shares no writing: the copy would be refused.
        HANDLE h = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        ::CloseHandle(h);
        return true;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return false;
    // A new file: the folder must take one.
    const std::string probe = CreateExclusive(NameBeside(path, ".probe-", kSuffixDigits), nullptr);
    if (probe.empty()) return false;
    ::DeleteFileA(probe.c_str());
    return true;
}

bool KeepAccess(const char*, const char*) { return true; }

bool TakeModeOf(const char*, const char*) { return true; }

bool CanRunPrograms() { return false; }

int RunProgram(const std::vector<std::string>&, const std::string&) { return -1; }

namespace {

HANDLE HandleOf(std::FILE* file) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file))); }

bool IsReparsePoint(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return !::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// True when `path` names the file open at `h`; unknown identities (zeros)
// leave it to the share mode, which keeps anyone else from replacing it.
bool NamesOpenFile(const char* path, HANDLE h) {
    BY_HANDLE_FILE_INFORMATION open, named;
    if (!::GetFileInformationByHandle(h, &open) || !QueryIdentity(path, &named)) return false;
    const FileIdentity a{open.dwVolumeSerialNumber, (std::uint64_t{open.nFileIndexHigh} << 32) | open.nFileIndexLow};
    const FileIdentity b{named.dwVolumeSerialNumber,
                         (std::uint64_t{named.nFileIndexHigh} << 32) | named.nFileIndexLow};
    const bool unknown = a.volume == 0 || a.index == 0 || b.volume == 0 || b.index == 0;
    return unknown || SameIdentity(a, b);
}

// What is at `path` when the name is taken: another install's file, held
// (sharing no writing), or one no one holds, which is removed. A link is
// removed as itself.
HoldResult RemoveLeftOver(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return HoldResult::kHeld;  // gone meanwhile: try again
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return HoldResult::kFailed;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return ::DeleteFileA(path) ? HoldResult::kHeld : HoldResult::kFailed;
    const HANDLE h = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return HoldResult::kHeld;
        // Denied while its removal is pending: another install is at it.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) return HoldResult::kHeldByAnother;
        return HoldResult::kFailed;
    }
    // Held for writing now, so no one else takes it for theirs.
    const bool removed = ::DeleteFileA(path) != FALSE;
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (removed) return HoldResult::kHeld;
    ::SetLastError(error);
    return error == ERROR_SHARING_VIOLATION ? HoldResult::kHeldByAnother : HoldResult::kFailed;
}

}  // namespace

HoldResult HoldNewFile(const char* path, HeldFile* held, bool* removedLeftOver) {
    held->Close();
    if (removedLeftOver != nullptr) *removedLeftOver = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Held from the moment it exists: another install can't open it for
        // writing, so it never takes it for a left-over. Reading (scanners)
        // and deleting (this process's own move into place) are shared.
        HANDLE h = INVALID_HANDLE_VALUE;
        int slot = -1;
        std::string made;
        MakeRegistered(std::strlen(path), &made, &slot, [&](Slot* s) {
            h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (h == INVALID_HANDLE_VALUE) return std::string();
            std::memcpy(s->path, path, std::strlen(path) + 1);
            s->kind = kFileSlot;
            return std::string(path);
        });
        if (h != INVALID_HANDLE_VALUE) {
            const int fd = IsReparsePoint(h) ? -1 : ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDWR | _O_BINARY);
            std::FILE* file = fd >= 0 ? ::_fdopen(fd, "w+b") : nullptr;
            if (file == nullptr) {
                {
                    const TableHeld table;
                    ::DeleteFileA(path);
                    g_slots[slot].kind = kFree;
                }
                if (fd >= 0) ::_close(fd); else ::CloseHandle(h);
                ::SetLastError(ERROR_ACCESS_DENIED);
                return HoldResult::kFailed;
            }
            held->file_ = file;
            held->path_ = path;
            held->slot_ = slot;
            held->gone_ = false;
            return HoldResult::kHeld;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return HoldResult::kFailed;
        const HoldResult left = RemoveLeftOver(path);
        if (left != HoldResult::kHeld) return left;
        if (removedLeftOver != nullptr) *removedLeftOver = true;
    }
    ::SetLastError(ERROR_FILE_EXISTS);
    return HoldResult::kFailed;
}

namespace {
void FreeSlot(int* slot) {
    const TableHeld table;
    if (*slot >= 0) g_slots[*slot].kind = kFree;
    *slot = -1;
}
}  // namespace

bool HeldFile::Remove(FileFault* fault) {
    if (file_ == nullptr || gone_) return Done(fault);
    // Pending until the handle is closed, which Close does.
    if (!::DeleteFileA(path_.c_str())) return Failed(fault);
    FreeSlot(&slot_);
    gone_ = true;
    return Done(fault);
}

void HeldFile::Close() {
    if (file_ == nullptr) return;
    const DWORD error = ::GetLastError();
    Remove();
    FreeSlot(&slot_);
    std::fclose(std::exchange(file_, nullptr));
    path_.clear();
    gone_ = false;
    ::SetLastError(error);
}

bool ReplaceWithHeldFile(HeldFile& held, const char* to, FileFault* fault) {
    if (held.file_ == nullptr || held.gone_) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return Failed(fault);
    }
    const HANDLE h = HandleOf(held.file_);
    if (std::fflush(held.file_) != 0 || !::FlushFileBuffers(h)) return Failed(fault);
    if (!NamesOpenFile(held.path_.c_str(), h)) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return Refused(fault);
    }
    if (RefusedForGood(to)) return Refused(fault);
    // The handle shares deletion, so the file can be moved while it is held.
    if (!::MoveFileExA(held.path_.c_str(), to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Failed(fault);
    FreeSlot(&held.slot_);
    held.gone_ = true;
    return Done(fault);
}

bool SetFileTimes(std::FILE* file, std::int64_t accessTime, std::int64_t modifyTime) {
    FILETIME access, modify;
    if (!ToFileTime(accessTime, &access) || !ToFileTime(modifyTime, &modify) || std::fflush(file) != 0) return false;
    // Set last, on the handle that wrote it: the system then keeps these times
    // when the handle is closed.
    return ::SetFileTime(HandleOf(file), nullptr, &access, &modify) != FALSE;
}

bool KeepAccess(const char*, const HeldFile&) { return true; }

}  // namespace tavisto::runtime
