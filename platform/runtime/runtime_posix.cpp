#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <time.h>

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "runtime/runtime.h"

extern char** environ;

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

namespace tavisto::runtime {

bool PathExists(const char* path) {
    struct stat st;
    return path != nullptr && *path != '\0' && ::stat(path, &st) == 0;
}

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

// The search by hand: glob(3) would take "[" as a bracket expression and
// match folders for a trailing "/", neither of which the Windows search does.
bool SearchFindsEntry(const char* path) {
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

bool SameExistingFile(const char* a, const char* b) {
    struct stat sa, sb;
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    return SameIdentity({static_cast<std::uint64_t>(sa.st_dev), static_cast<std::uint64_t>(sa.st_ino)},
                        {static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino)});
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
File OpenRead(const char* path) {
    File f(std::fopen(path, "rb"));
    struct stat st;
    if (f && ::fstat(::fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
        f.Close();
        errno = EISDIR;
    }
    return f;
}

File OpenPipeRead(const char* path) {
    // O_NONBLOCK keeps open from waiting for a writer; reads then wait for
    // the writer's data as they would on a pipe.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return File();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return OpenRead(path);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* f = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ? nullptr : ::fdopen(fd, "rb");
    if (f == nullptr) ::close(fd);
    return File(f);
}

File OpenWrite(const char* path) { return File(std::fopen(path, "wb")); }

bool Seek(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool FlushToDisk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

void StartWriteBack(std::FILE* file) {
#ifdef SYNC_FILE_RANGE_WRITE
    // From offset 0 to the end: only pages not yet under way are started.
    (void)::sync_file_range(::fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
#endif
}

std::int64_t SizeOf(std::FILE* file) {
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

std::size_t ReadAt(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t n) {
    auto* into = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < n && offset + got <= static_cast<std::uint64_t>(INT64_MAX)) {
        const ssize_t r = ::pread(::fileno(file), into + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

namespace {

// The folder part of a path, for opening the folder itself: "." for a bare name.
std::string FolderToOpen(const char* path) {
    const std::string text = path;
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : text.substr(0, slash);
}

// Makes a rename in that folder survive a crash; best effort, as the rename
// itself has already happened.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CopyContents(int in, int out) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) return false;
    }
}

// A file to copy from: only a regular one, with what fstat tells of it; -1 otherwise.
int OpenRegularFile(const char* path, struct stat* st) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Failed(FileFault* fault, FileFault why) {
    if (fault != nullptr) *fault = why;
    return false;
}

bool Done(FileFault* fault) {
    if (fault != nullptr) *fault = FileFault::kNone;
    return true;
}

}  // namespace

bool ReplaceFileAtomically(const char* from, const char* to, FileFault* fault) {
    // Without this a crash soon after the rename could leave the name on an
    // empty file: the only copy of the old one would be gone as well.
    const int fd = ::open(from, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Failed(fault, FileFault::kRefused);
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) return Failed(fault, FileFault::kRefused);
    if (::rename(from, to) != 0) return Failed(fault, errno == EXDEV ? FileFault::kOtherVolume : FileFault::kRefused);
    SyncFolder(FolderToOpen(to));
    return Done(fault);
}

// Nothing holds a file against deletion on Linux: every failure is final.
bool RemoveFile(const char* path, FileFault* fault) {
    return ::unlink(path) == 0 ? Done(fault) : Failed(fault, FileFault::kRefused);
}

bool CopyToNewFile(const char* from, const char* to) {
    struct stat st;
    const int in = OpenRegularFile(from, &st);
    if (in < 0) return false;
    // Never through a link or onto a file that is there.
    const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = CopyContents(in, out) && ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
    ::close(in);
    ok = ::close(out) == 0 && ok;
    if (ok) return true;
    ::unlink(to);
    return false;
}

void Pause(unsigned milliseconds) {
    struct timespec wait = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void PreferLargePages(void* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
    // Only whole large pages inside the range; the edges stay as they are.
    constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = (begin + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t to = (begin + n) & ~(kLarge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

bool CopyFileTo(const char* from, const char* to) {
    struct stat st;
    const int in = OpenRegularFile(from, &st);
    if (in < 0) return false;
    std::string folder = FolderToOpen(to);
    std::string temporary = (folder == "/" ? folder : folder + "/") + ".tavisto-copy-XXXXXX";
    const int out = ::mkstemp(temporary.data());
    if (out < 0) {
        ::close(in);
        return false;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    bool ok = CopyContents(in, out) && ::fchmod(out, st.st_mode & 07777) == 0 && ::futimens(out, times) == 0 &&
              ::fsync(out) == 0;
    ::close(in);
    ok = ::close(out) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), to) == 0) {
        SyncFolder(folder);
        return true;
    }
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
}

LeadBytePredicate AnsiLeadBytes() { return nullptr; }

bool ReadAppPath(const char*, std::string*) { return false; }

bool HasRegistry() { return false; }

std::string OwnModulePath() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);  // may have been cut: try again with more room
    }
}

PathParts SplitPath(const char* path) {
    PathParts parts;
    if (path == nullptr) return parts;
    const std::string text = path;
    const std::size_t slash = text.rfind('/');
    if (slash != std::string::npos) parts.directory = text.substr(0, slash + 1);
    return parts;
}

std::string AsFolder(std::string_view folder) {
    std::string text(folder);
    if (!text.empty() && text.back() != '/') text += '/';
    return text;
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

int TerminalColumns(std::FILE* stream) {
    struct winsize size {};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return ColumnsFromEnvironment();
}

// No byte is translated on POSIX.
void SetBinaryMode(std::FILE*) {}

std::string SystemReason() { return std::strerror(errno); }

std::string StreamReason() { return std::strerror(errno); }

PathKind KindOf(const char* path) {
    struct stat st;
    if (path == nullptr || *path == '\0' || ::stat(path, &st) != 0) return PathKind::kNone;
    if (S_ISREG(st.st_mode)) return PathKind::kFile;
    if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return PathKind::kDevice;
    if (S_ISFIFO(st.st_mode)) return PathKind::kFifo;
    if (S_ISSOCK(st.st_mode)) return PathKind::kSocket;
    return PathKind::kOther;
}

std::string FollowLinks(const char* path) {
    std::string current = path;
    // As many links as the kernel itself follows before it calls it a loop.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return path;
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) return path;
        if (target[0] != '/') {
            const std::size_t slash = current.rfind('/');
            target = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
        current = target;
    }
    return path;
}

namespace {

constexpr std::size_t kRandomLetters = 6;

// The signals that end a run early, whose default action ends the process.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The interrupt's table: a slot is claimed, its path written, the file or
// folder made, and only then its kind set, all with the interrupts blocked
// in the thread that makes it.
enum SlotKind : int { kFree, kClaimed, kFileSlot, kFolderSlot };
constexpr int kSlots = 16;
constexpr std::size_t kSlotPath = 4096;
struct Slot {
    std::atomic<int> kind{kFree};
    char path[kSlotPath];
};
Slot g_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the table");

class InterruptsBlocked {
public:
    InterruptsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : kInterrupts) sigaddset(&set, s);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~InterruptsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    InterruptsBlocked(const InterruptsBlocked&) = delete;
    InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

private:
    sigset_t old_;
};

// A free slot, claimed; -1 when all are taken or the path is too long.
int ClaimSlot(std::size_t pathLength) {
    if (pathLength >= kSlotPath) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (g_slots[i].kind.compare_exchange_strong(expected, kClaimed)) return i;
    }
    return -1;
}

void SetSlotPath(int slot, const std::string& path) {
    std::memcpy(g_slots[slot].path, path.c_str(), path.size() + 1);
}

// Removes a folder and everything in it with calls a signal handler may
// make; as deep as a bundle's proof goes and more.
void RemoveTreeAt(int parent, const char* name, int depth) {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT || depth <= 0) return;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // Entries removed while the folder is read can hide others: read again
    // until a pass finds nothing.
    for (int pass = 0; pass < 8; ++pass) {
        alignas(8) char buffer[2048];
        bool found = false;
        ::lseek(fd, 0, SEEK_SET);
        ssize_t n;
        while ((n = ::getdents64(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* child = entry->d_name;
                if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0'))) continue;
                RemoveTreeAt(fd, child, depth - 1);
                found = true;
            }
        }
        if (!found) break;
    }
    ::close(fd);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

constexpr int kTreeDepth = 16;

void RemoveSlotTarget(int kind, const char* path) {
    if (kind == kFileSlot) ::unlink(path);
    if (kind == kFolderSlot) RemoveTreeAt(AT_FDCWD, path, kTreeDepth);
}

void OnInterrupt(int signal) {
    const int saved = errno;
    for (Slot& slot : g_slots) RemoveSlotTarget(slot.kind.load(), slot.path);
    errno = saved;
    // SA_RESETHAND gave the signal its default action back: it ends the
    // process as soon as this returns, with the signal's status.
    ::raise(signal);
}

// A new file named `prefix` and six random characters, made exclusively, with
// the permissions a file created by fopen gets; registered in `slot` for the
// interrupt when one is given.
std::string CreateExclusive(const std::string& prefix, int slot) {
    static std::mt19937 random{std::random_device{}()};
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix;
        for (std::size_t i = 0; i < kRandomLetters; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
        if (slot >= 0) SetSlotPath(slot, path);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::close(fd);
            if (slot >= 0) g_slots[slot].kind.store(kFileSlot);
            return path;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

std::string TemporaryFolderPrefix(const char* tag) {
    const char* folder = std::getenv("TMPDIR");
    std::string prefix = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    if (prefix.back() != '/') prefix += '/';
    return prefix + tag;
}

// Makes the file or folder of a new temporary in a claimed slot.
template <typename Make>
void MakeRegistered(std::size_t longestPath, std::string* path, int* slotOut, Make make) {
    const InterruptsBlocked blocked;
    const int slot = ClaimSlot(longestPath);
    if (slot < 0) {
        errno = longestPath >= kSlotPath ? ENAMETOOLONG : EMFILE;
        return;
    }
    *path = make(slot);
    if (path->empty()) {
        const int error = errno;
        g_slots[slot].kind.store(kFree);
        errno = error;
        return;
    }
    *slotOut = slot;
}

}  // namespace

std::string CreateFileBeside(const char* beside, const char* tag) {
    return CreateExclusive(NameBeside(beside, tag, kRandomLetters), -1);
}

std::string CreateTemporaryFile(const char* tag) { return CreateExclusive(TemporaryFolderPrefix(tag), -1); }

void RemoveTemporariesOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int s : kInterrupts) sigaddset(&action.sa_mask, s);
    for (const int s : kInterrupts) {
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
}

Temporary Temporary::FileBeside(const char* beside, const char* tag) {
    Temporary t;
    const std::string prefix = NameBeside(beside, tag, kRandomLetters);
    MakeRegistered(prefix.size() + kRandomLetters, &t.path_, &t.slot_,
                   [&](int slot) { return CreateExclusive(prefix, slot); });
    return t;
}

Temporary Temporary::FileInTemporaryFolder(const char* tag) {
    Temporary t;
    const std::string prefix = TemporaryFolderPrefix(tag);
    MakeRegistered(prefix.size() + kRandomLetters, &t.path_, &t.slot_,
                   [&](int slot) { return CreateExclusive(prefix, slot); });
    return t;
}

Temporary Temporary::Folder(const std::string& path) {
    Temporary t;
    t.folder_ = true;
    MakeRegistered(path.size(), &t.path_, &t.slot_, [&](int slot) {
        SetSlotPath(slot, path);
        if (::mkdir(path.c_str(), 0777) != 0) return std::string();
        g_slots[slot].kind.store(kFolderSlot);
        return path;
    });
    return t;
}

void Temporary::Keep() {
    if (slot_ >= 0) g_slots[slot_].kind.store(kFree);
    slot_ = -1;
    path_.clear();
}

void Temporary::Remove() {
    if (path_.empty()) return;
    const int saved = errno;
    {
        const InterruptsBlocked blocked;
        RemoveSlotTarget(folder_ ? kFolderSlot : kFileSlot, path_.c_str());
        if (slot_ >= 0) g_slots[slot_].kind.store(kFree);
    }
    errno = saved;
    slot_ = -1;
    path_.clear();
}

std::uint32_t FileAttributes(const char*) { return 0; }

bool CanWriteFile(const char* path) {
    struct stat st;
    if (::stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // Opened for writing and not truncated: an immutable or append-only
        // file refuses this even to root. Never waits on a FIFO.
        const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
    } else if (errno != ENOENT) {
        return false;
    }
    // The copy is made beside it and renamed: the folder must take a new file.
    const std::string probe = CreateFileBeside(path, ".probe-");
    if (probe.empty()) return false;
    ::unlink(probe.c_str());
    return true;
}

bool KeepAccess(const char* from, const char* to) {
    struct stat st;
    if (::stat(from, &st) != 0) return false;
    bool ok = true;
    // Only root may give a file away; chown clears set-user-ID, so the mode follows it.
    if (::geteuid() == 0 && ::chown(to, st.st_uid, st.st_gid) != 0) ok = false;
    if (::chmod(to, st.st_mode & 07777) != 0) ok = false;
    return ok;
}

bool TakeModeOf(const char* from, const char* to) {
    struct stat st;
    if (::stat(from, &st) != 0) return false;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return ::chmod(to, st.st_mode & 0777 & ~mask) == 0;
}

bool CanRunPrograms() { return true; }

int RunProgram(const std::vector<std::string>& args, const std::string& input) {
    // More than a pipe holds would wait for a reader that is not there yet.
    if (args.empty() || input.size() > 4096) return -1;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return -1;
    // A program that ends before it reads must not end us.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    const bool written = ::write(pipe[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(pipe[1]);
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = written ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) : -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[0]);
    int status = 0;
    if (started == 0)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    ::sigaction(SIGPIPE, &old, nullptr);
    if (started != 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// True when `path` names the file open at `fd` (not a link, not another file).
bool NamesOpenFile(const char* path, int fd) {
    struct stat named, open;
    return ::lstat(path, &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

}  // namespace

HoldResult HoldNewFile(const char* path, HeldFile* held, bool* removedLeftOver) {
    held->Close();
    if (removedLeftOver != nullptr) *removedLeftOver = false;
    // The lock comes first: whoever holds it owns the name, so a file found
    // there afterwards was left by a process that is gone and may be removed.
    const int lock = ::open(FolderToOpen(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0) return HoldResult::kFailed;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            ::close(lock);
            return HoldResult::kHeldByAnother;
        }
        // A file system without locks (some network mounts): made
        // exclusively all the same, only not held against another install.
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = -1, slot = -1;
        std::string made;
        MakeRegistered(std::strlen(path), &made, &slot, [&](int s) {
            SetSlotPath(s, path);
            fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) return std::string();
            g_slots[s].kind.store(kFileSlot);
            return std::string(path);
        });
        if (fd >= 0) {
            std::FILE* file = ::fdopen(fd, "w+b");
            if (file == nullptr) {
                const int error = errno;
                {
                    const InterruptsBlocked blocked;
                    ::unlink(path);
                    g_slots[slot].kind.store(kFree);
                }
                ::close(fd);
                ::close(lock);
                errno = error;
                return HoldResult::kFailed;
            }
            held->file_ = file;
            held->path_ = path;
            held->lock_ = lock;
            held->slot_ = slot;
            held->gone_ = false;
            return HoldResult::kHeld;
        }
        if (errno != EEXIST) break;
        // unlink never follows a link; a folder is left for the user.
        struct stat st;
        if (::lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            break;
        }
        if (::unlink(path) != 0 && errno != ENOENT) break;
        if (removedLeftOver != nullptr) *removedLeftOver = true;
    }
    const int error = errno;
    ::close(lock);
    errno = error;
    return HoldResult::kFailed;
}

namespace {
void FreeSlot(int* slot) {
    if (*slot >= 0) g_slots[*slot].kind.store(kFree);
    *slot = -1;
}
}  // namespace

bool HeldFile::Remove(FileFault* fault) {
    if (file_ == nullptr || gone_) return Done(fault);
    const InterruptsBlocked blocked;
    // Only the file this process made, never one put in its name since.
    if (NamesOpenFile(path_.c_str(), ::fileno(file_)) && ::unlink(path_.c_str()) != 0)
        return Failed(fault, FileFault::kRefused);
    FreeSlot(&slot_);
    gone_ = true;
    return Done(fault);
}

void HeldFile::Close() {
    if (file_ == nullptr) return;
    const int error = errno;
    Remove();
    {
        const InterruptsBlocked blocked;
        FreeSlot(&slot_);
    }
    std::fclose(std::exchange(file_, nullptr));
    if (lock_ >= 0) ::close(std::exchange(lock_, -1));
    path_.clear();
    gone_ = false;
    errno = error;
}

bool ReplaceWithHeldFile(HeldFile& held, const char* to, FileFault* fault) {
    if (held.file_ == nullptr || held.gone_) {
        errno = ENOENT;
        return Failed(fault, FileFault::kRefused);
    }
    const int fd = ::fileno(held.file_);
    // On the disk before it takes the name, or a crash could leave the name
    // on an empty file.
    if (std::fflush(held.file_) != 0 || ::fsync(fd) != 0) return Failed(fault, FileFault::kRefused);
    if (!NamesOpenFile(held.path_.c_str(), fd)) {
        errno = ENOENT;
        return Failed(fault, FileFault::kRefused);
    }
    {
        const InterruptsBlocked blocked;
        if (::rename(held.path_.c_str(), to) != 0)
            return Failed(fault, errno == EXDEV ? FileFault::kOtherVolume : FileFault::kRefused);
        FreeSlot(&held.slot_);
    }
    held.gone_ = true;
    SyncFolder(FolderToOpen(to));
    return Done(fault);
}

bool SetFileTimes(std::FILE* file, std::int64_t accessTime, std::int64_t modifyTime) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(accessTime);
    times[0].tv_nsec = 0;
    times[1].tv_sec = static_cast<time_t>(modifyTime);
    times[1].tv_nsec = 0;
    return std::fflush(file) == 0 && ::futimens(::fileno(file), times) == 0;
}

bool KeepAccess(const char* from, const HeldFile& to) {
    struct stat st;
    if (to.get() == nullptr || ::stat(from, &st) != 0) return false;
    const int fd = ::fileno(to.get());
    bool ok = true;
    // Only root may give a file away; chown clears set-user-ID, so the mode follows it.
    if (::geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0) ok = false;
    if (::fchmod(fd, st.st_mode & 07777) != 0) ok = false;
    return ok;
}

// Replacing a file by rename never waits for the programs that use it here.
std::vector<ProgramInUse> ProgramsUsing(const std::vector<std::string>&) { return {}; }
bool IsHeldOpen(const char*) { return false; }

}  // namespace tavisto::runtime
