// The platform services the engine and the install procedure rely on: the
// runtime-library and kernel calls on Windows, their POSIX equivalents on Linux.
// Paths are narrow zero-terminated strings, used as given and never resolved.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavisto::runtime {

// True when something (a file or a folder) exists at the path.
bool PathExists(const char* path);

// True when a directory search for the path finds at least one entry, as the
// runtime library's _findfirst does: the path is a search pattern ("*" and "?"
// count in its last component only; "[" is a plain character), a folder finds
// its own entry, and a path ending in a separator or a bare root finds nothing.
bool SearchFindsEntry(const char* path);

// ASCII letter case folded; the same answer on every platform and locale.
bool EqualsIgnoreCase(const char* a, const char* b);

// True when both paths name one existing file (same volume and file identity),
// whatever strings name it. False when the file system can't tell (see
// SameIdentity): callers compare the names as well.
bool SameExistingFile(const char* a, const char* b);

// The one rule for "these paths name one file": the same string ignoring
// letter case, or one existing file on disk. Creating or emptying one of
// them must never reach the other.
bool SameFile(const char* a, const char* b);

// Where a file lives as the file system tells it: the volume serial and file
// index on Windows, device and inode on Linux.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};
// Some network and FAT file systems report zero for these: such an identity
// is unknown and matches nothing, not even itself.
bool SameIdentity(const FileIdentity& a, const FileIdentity& b);

// Sets last-access and last-write times, in seconds since 1970-01-01 UTC.
bool SetFileTimes(const char* path, std::int64_t accessTime, std::int64_t modifyTime);

struct FileTimes {
    std::int64_t accessTime = 0;
    std::int64_t modifyTime = 0;
};
bool GetFileTimes(const char* path, FileTimes* times);

// The UTC calendar date and time of seconds since 1970 (proleptic Gregorian),
// as the JSON output writes it and a zip records it.
struct CivilTime {
    std::int64_t year;
    int month, day, hour, minute, second;
};
CivilTime UtcCivilTime(std::int64_t seconds);

// An open binary stream that closes itself; move-only, so one owner closes it
// on every way out.
class File {
public:
    File() = default;
    explicit File(std::FILE* file) : file_(file) {}
    ~File() { Close(); }
    File(File&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            Close();
            file_ = std::exchange(other.file_, nullptr);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    std::FILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // Closes now. False when the stream's last data could not be written
    // (the stream's reason is then StreamReason); true when none was open.
    bool Close() {
        std::FILE* file = std::exchange(file_, nullptr);
        return file == nullptr || std::fclose(file) == 0;
    }

private:
    std::FILE* file_ = nullptr;
};

// Binary streams with 64-bit offsets on both platforms.
File OpenRead(const char* path);
// A FIFO (a pipe with a name, as a shell's <(command) gives) opened for
// reading without waiting for a writer: with none, it reads as empty. A
// path that is no FIFO is opened as OpenRead opens it.
File OpenPipeRead(const char* path);
File OpenWrite(const char* path);  // creates or empties
bool Seek(std::FILE* file, std::uint64_t offset);
// Puts what was written to an open stream on the disk (fflush and fsync /
// FlushFileBuffers); false with the stream's reason when that fails.
bool FlushToDisk(std::FILE* file);
// Starts writing what was written to an open file (unbuffered, or flushed)
// to the disk without waiting for it, so that a FlushToDisk or fsync that
// follows finds most of it there: a hint. Linux: sync_file_range; nothing on
// Windows, where FlushFileBuffers does it all.
void StartWriteBack(std::FILE* file);
// Size of an open file, or -1 when it cannot be told.
std::int64_t SizeOf(std::FILE* file);
// Reads up to n bytes at offset without using or moving the stream's
// position, so several threads can read one open file; the bytes read (0 at
// the end or on an error).
std::size_t ReadAt(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t n);

// Reads the whole of a regular file into memory; false with the reason in
// error ("can't open PATH: ...", "PATH is not a regular file", "not enough
// memory to read PATH", "can't read PATH: ...").
bool ReadWholeFile(const char* path, std::vector<std::uint8_t>* out, std::string* error);
// The same, telling `read` the bytes read so far as it goes (every 16 MiB).
bool ReadWholeFile(const char* path, std::vector<std::uint8_t>* out, std::string* error,
                   const std::function<void(std::uint64_t)>& read);
// Writes bytes as the whole of the file at path, created or emptied; false
// with "can't create PATH" or "can't write PATH" in error.
bool WriteWholeFile(const char* path, const std::vector<std::uint8_t>& bytes, std::string* error);

// Why a file operation did not happen, for callers that act on the reason.
enum class FileFault {
    kNone,
    kOtherVolume,  // source and destination on different volumes: no one-step move
    kInUse,        // another program has the file open (or Windows denies access):
                   // may pass in a moment
    kRefused,      // anything else: read-only, missing, a folder in the way, no room
};

// Puts the file `from` in the place of the file `to` in one step: at every
// moment `to` is either the old file or the new one, never missing. The data
// of `from` reach the disk before it takes the name. False, with both files as
// they were, when it can't be done (a target in use or read-only on Windows,
// another volume, a folder in the way); `fault` then says why.
bool ReplaceFileAtomically(const char* from, const char* to, FileFault* fault = nullptr);

// Deletes a file; never a folder.
bool RemoveFile(const char* path, FileFault* fault = nullptr);

// Copies the file `from` to `to`, which is made anew (a file already there is
// an error); its data are on the disk when this returns true. False, with no
// `to` left, when it can't be done.
bool CopyToNewFile(const char* from, const char* to);

// --- a new file that one process holds ----------------------------------------

enum class HoldResult {
    kHeld,           // made, empty, held by this process
    kHeldByAnother,  // another process holds the file at that path: nothing was changed
    kFailed,         // can't be made: a folder in its place, a file that can't be removed,
                     // no room, no folder (the system's error is set)
};

// A file made for one writer, who builds it and then moves it into place:
// created exclusively (never through an existing name or a link), open for
// reading and writing, and held, so that a second process making the same
// file at the same path is told so instead of reaching it. On Linux the hold
// is a lock (flock) on the file's folder, taken before the file is made; on
// Windows the file's own handle, which shares reading and deleting but no
// writing. Until it is moved into place (ReplaceWithHeldFile) it is removed
// when it is closed or destroyed, and by an interrupt (it is registered as a
// Temporary is).
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile() { Close(); }
    HeldFile(HeldFile&& other) noexcept { *this = std::move(other); }
    HeldFile& operator=(HeldFile&& other) noexcept {
        if (this != &other) {
            Close();
            file_ = std::exchange(other.file_, nullptr);
            path_ = std::move(other.path_);
            lock_ = std::exchange(other.lock_, -1);
            slot_ = std::exchange(other.slot_, -1);
            gone_ = std::exchange(other.gone_, false);
        }
        return *this;
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // The open stream: at its start, and unused until the writer uses it.
    std::FILE* get() const { return file_; }
    const std::string& path() const { return path_; }
    explicit operator bool() const { return file_ != nullptr; }

    // Removes the file while still holding it; false when that can't be done
    // now (on Windows a program that has it open without sharing deletion;
    // `fault` says so), so it can be tried again.
    bool Remove(FileFault* fault = nullptr);
    // Removes the file unless it was moved into place or removed, then lets
    // go of it and of the hold.
    void Close();

private:
    friend HoldResult HoldNewFile(const char* path, HeldFile* held, bool* removedLeftOver);
    friend bool ReplaceWithHeldFile(HeldFile& held, const char* to, FileFault* fault);
    std::FILE* file_ = nullptr;
    std::string path_;
    int lock_ = -1;      // the descriptor of the folder that holds the lock (Linux)
    int slot_ = -1;      // its entry in the interrupt's table, which removes it too
    bool gone_ = false;  // moved into place or removed: nothing to remove
};

// Makes the file at `path` anew and holds it. A file already there that no
// one holds, left by a process that was stopped (or a link planted there), is
// removed first, and `removedLeftOver` (when given) says so.
HoldResult HoldNewFile(const char* path, HeldFile* held, bool* removedLeftOver = nullptr);

// Puts the held file in the place of the file `to` in one step, as
// ReplaceFileAtomically does, once its data are on the disk and only while
// its path still names it; it is still held afterwards, now under `to`. On
// false both files are as they were and the file is still held at its path;
// `fault` says why.
bool ReplaceWithHeldFile(HeldFile& held, const char* to, FileFault* fault = nullptr);

// Gives the held file the permission bits of `from` and, when the process
// may (root on Linux), its owner and group, through its own descriptor.
// Nothing on Windows, where a file takes its folder's permissions.
bool KeepAccess(const char* from, const HeldFile& to);

// Sets the times of an open file through its handle, as SetFileTimes does.
bool SetFileTimes(std::FILE* file, std::int64_t accessTime, std::int64_t modifyTime);

// Waits that many milliseconds.
void Pause(unsigned milliseconds);

// Asks that the memory [p, p + n), not yet touched, be given in large pages
// (Linux: transparent huge pages): a buffer of many MiB read and written all
// over then costs far fewer page faults and TLB misses. A hint; nothing on
// Windows, whose large pages need a privilege.
void PreferLargePages(void* p, std::size_t n);

// Copies the file `from` to `to`, replacing a file that is there, with its
// attributes and last-write time. On Linux the copy is made under a temporary
// name next to `to` and renamed, so a failure leaves `to` as it was. On
// Windows the copy carries no zone mark of a download (the stream
// Zone.Identifier).
bool CopyFileTo(const char* from, const char* to);

// The full path of the running program's executable; empty when it can't be
// told (on Windows also when it is longer than 511 characters).
std::string OwnModulePath();

// Runs a program found on the PATH with `args` (args[0] its name), no shell
// between: its standard input is `input` (at most 4 KiB, through a pipe, so
// no file or command line ever holds it), its standard output is discarded,
// its standard error is ours. The program's exit status, or -1 when it could
// not be started. Linux only: on Windows nothing runs and the result is -1
// (CanRunPrograms says which).
bool CanRunPrograms();
int RunProgram(const std::vector<std::string>& args, const std::string& input);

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

// Tells whether a byte starts a double-byte character in the active code
// page; none means a single-byte code page.
using LeadBytePredicate = bool (*)(unsigned char);

// SplitPath by the Windows rules on any platform, for text that names a
// Windows path: "X:" a drive, "\" and "/" separators, the second byte of a
// double-byte character no separator. The whole directory is kept, however
// long: cut short it would name another folder.
PathParts SplitWindowsPath(const char* path, LeadBytePredicate isLeadByte = nullptr);

// The lead bytes of the active ANSI code page on Windows; none on Linux.
LeadBytePredicate AnsiLeadBytes();

// --- the registry -----------------------------------------------------------

// The value "Path" of the application-path entry of `executable` (HKLM
// SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\<executable>): the
// registry view of this program first (a 32-bit program's on 64-bit Windows),
// then the 64-bit one. At most 259 bytes, taken as narrow text whatever its
// registry type. False, with `value` unchanged, when there is no such entry
// or value; always on Linux, which has no registry.
bool ReadAppPath(const char* executable, std::string* value);

// Whether this system has a registry at all (Windows), so that a missing
// entry means the product was not installed by its installer.
bool HasRegistry();

// A folder named by the user, as names are joined to it: ending in the
// platform's separator ("\" or "/" on Windows, "/" on Linux).
std::string AsFolder(std::string_view folder);

// --- the console ------------------------------------------------------------

// True when the stream is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);
// The columns of the terminal the stream is on; when the terminal can't tell
// (or says 0, as a serial line or some containers do), COLUMNS, else 80.
int TerminalColumns(std::FILE* stream);
// COLUMNS when it is a plain positive number, else 80.
int ColumnsFromEnvironment();
// Puts a stream into binary mode, so no byte is translated on Windows.
void SetBinaryMode(std::FILE* stream);

// --- why a file service failed ---------------------------------------------
//
// Results stay codes; this only carries the system's reason out to the
// message a person reads. The engine and the install procedure note the step
// that failed; the command line prints it.

// The operation ("writing"), the path it worked on and the reason in the
// system's words; empty when nothing was noted.
struct Failure {
    std::string operation;
    std::string path;
    std::string reason;
    bool empty() const { return operation.empty(); }
};

// The system's reason for the failure of the call just made: strerror(errno)
// on POSIX, FormatMessage(GetLastError()) on Windows.
std::string SystemReason();
// The same after a failed runtime-library stream call (fopen, fwrite, fclose):
// errno on POSIX, the system's own error code behind errno on Windows.
std::string StreamReason();

// One failure per process, the last one noted; a caller clears it before the
// work whose failure it wants to explain.
void NoteFailure(const char* operation, const std::string& path, std::string reason);
const Failure& LastFailure();
void ClearFailure();

// --- what is at a path --------------------------------------------------------

enum class PathKind { kNone, kFile, kFolder, kDevice, kFifo, kSocket, kOther };

// What the path names, symbolic links followed; kNone when nothing is there
// (a dangling link included).
PathKind KindOf(const char* path);
// The path with its symbolic links followed to the name that is no link, so
// a file written there and renamed into place leaves the link a link. The
// path itself when it is no link, or when the chain can't be read (a loop).
std::string FollowLinks(const char* path);

// True when the file at `path` could be written now, as a copy replacing it
// would write it: no folder in its place, an existing file neither read-only
// nor immutable nor held by another program nor one CopyFile refuses to
// replace (CopyRefusal), and a folder that takes new files. False with the system's error set (errno / GetLastError).
bool CanWriteFile(const char* path);

// Gives `to` the permission bits of `from` and, when the process may (root on
// Linux), its owner and group. Nothing on Windows, where a file takes its
// folder's permissions.
bool KeepAccess(const char* from, const char* to);

// The attributes of a file as Windows keeps them (GetFileAttributes), those
// that decide whether CopyFile replaces it; 0 on Linux, which has none.
enum : std::uint32_t { kFileReadOnly = 0x1, kFileHidden = 0x2, kFileSystem = 0x4 };
std::uint32_t FileAttributes(const char* path);

// Why CopyFile refuses (access denied) to replace an existing file with these
// attributes, in words: "read-only", "hidden", "a system file"; nullptr when it
// replaces it. Windows refuses all three; Wine copies over them.
const char* CopyRefusal(std::uint32_t attributes);

// Gives the new file `to` the read, write and execute bits of `from`, less
// the process's umask, as cp gives a copy: an executable OLD makes an
// executable NEW. Nothing on Windows, where a file takes its folder's
// permissions.
bool TakeModeOf(const char* from, const char* to);

// --- programs that use a file -------------------------------------------------

// A running program that has a file open or runs from it.
struct ProgramInUse {
    std::uint32_t processId = 0;
    std::string name;   // what the system calls the application (its description); may be empty
    std::string image;  // its executable's file name, e.g. "vorlane.exe"; may be empty
};

// The running programs, this one left out, that use any of the files: those
// the Restart Manager lists on Windows, else the processes whose executable
// is one of the files (SameFile). Empty when none is known to use them, which
// is no proof that none does. On Linux nothing is looked for: a file that a
// program runs from or holds open is replaced there all the same.
std::vector<ProgramInUse> ProgramsUsing(const std::vector<std::string>& paths);

// True when a program (this one included) holds the file open so that it
// can't be replaced or deleted now: on Windows, an open without delete
// sharing. Never on Linux, where an open file is replaced all the same.
bool IsHeldOpen(const char* path);

// Creates a new, empty file in the folder of the path `beside`, whose name
// begins with the name in `beside` and `tag` and ends in random characters;
// never one that exists. A name too long for the file system loses the end
// of its stem, so the file stays in that folder. Its path, or empty on
// failure (system error set).
std::string CreateFileBeside(const char* beside, const char* tag);
// The same in the system's folder for temporary files.
std::string CreateTemporaryFile(const char* tag);

// The name a file made beside `beside` starts with: that path and `tag`, the
// last component shortened (never inside a UTF-8 character) so that it and
// `suffixLength` more bytes fit the 255 bytes a name may have.
std::string NameBeside(const std::string& beside, const char* tag, std::size_t suffixLength);

// --- what an interrupt removes ------------------------------------------------
//
// Files and folders a run makes for its own use are registered before they
// exist. SIGINT, SIGTERM, SIGHUP and SIGPIPE (on Windows Ctrl+C, Ctrl+Break
// and closing the console) remove every registered one, then end the process
// as the signal does by default, so its exit status is the signal's. The
// paths sit in a fixed table: the POSIX handler allocates nothing and calls
// only unlink, unlinkat, openat, getdents64, close and raise.

// Installs the handlers, once, first thing in the program. A signal the
// program was started ignoring (nohup) stays ignored.
void RemoveTemporariesOnInterrupt();

// A file or folder of this run's own: registered for the interrupt as it is
// made, removed (a folder with all it holds) when the object goes unless
// kept. Move-only. Empty when it could not be made (system error set: the
// table full counts as EMFILE / ERROR_TOO_MANY_OPEN_FILES).
class Temporary {
public:
    Temporary() = default;
    ~Temporary() { Remove(); }
    Temporary(Temporary&& other) noexcept;
    Temporary& operator=(Temporary&& other) noexcept;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // A new file as CreateFileBeside / CreateTemporaryFile make it.
    static Temporary FileBeside(const char* beside, const char* tag);
    static Temporary FileInTemporaryFolder(const char* tag);
    // A new, empty folder at exactly that path; none when something is there.
    static Temporary Folder(const std::string& path);

    const std::string& path() const { return path_; }
    bool empty() const { return path_.empty(); }
    // No longer ours (renamed into place): nothing removes it.
    void Keep();
    // Removes it now.
    void Remove();

private:
    std::string path_;
    int slot_ = -1;
    bool folder_ = false;
};

}  // namespace tavisto::runtime
