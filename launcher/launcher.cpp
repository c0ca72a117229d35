#include "launcher.h"

#include <winternl.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "crc32.h"
#include "launcher_names.h"

namespace tavisto::launcher {
namespace {

using payload::ByteSpan;
using payload::Entry;

constexpr DWORD kRetryWaitMs = 50;
constexpr int kRetries = 100;  // about five seconds: a scanner's hold, an image not yet unmapped

std::wstring Widen(const char* text) {
    std::wstring wide;
    for (; *text != '\0'; ++text) wide.push_back(static_cast<unsigned char>(*text));
    return wide;
}

std::wstring Widen(const std::string& text) { return Widen(text.c_str()); }

// The system's text for an error code, without its line end.
std::wstring Reason(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = n != 0 ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text != nullptr) ::LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' '))
        reason.pop_back();
    return reason;
}

// The program file's name without its extension, as the captions of the
// installer's messages are.
std::wstring Title() {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, n < MAX_PATH ? n : 0);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    if (const auto dot = name.find_last_of(L'.'); dot != std::wstring::npos && dot != 0) name.resize(dot);
    return name.empty() ? L"Setup" : name;
}

int Tell(int code, const char* text, const std::wstring& detail) {
    const std::wstring message = Widen(text) + (detail.empty() ? L"" : L"\n\n" + detail);
    ::MessageBoxW(nullptr, message.c_str(), Title().c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return code;
}

// Opens a folder of ours with delete access, without following a link:
// fails while any other process holds it without delete sharing.
HANDLE OpenExclusive(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A Win32 path as the native calls take it.
std::wstring NativePath(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + path.substr(4);
    if (path.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + path.substr(2);
    return L"\\??\\" + path;
}

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFunction = ULONG(NTAPI*)(NTSTATUS);

// A new folder at `path`, made with `security` and opened in the same step:
// no one can put another folder in its place between the making and the
// opening. Held without delete sharing, inheritable. Win32 has no call that
// makes a folder and opens it at once; the native one does (ntdll, always
// loaded). INVALID_HANDLE_VALUE with GetLastError's code when it fails,
// ERROR_ALREADY_EXISTS when something is there.
HANDLE CreateHeldFolder(const std::wstring& path, SECURITY_DESCRIPTOR* security) {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto create = ntdll == nullptr ? nullptr
                                         : reinterpret_cast<NtCreateFileFunction>(
                                               reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtCreateFile")));
    const auto toError = ntdll == nullptr ? nullptr
                                          : reinterpret_cast<RtlNtStatusToDosErrorFunction>(reinterpret_cast<void*>(
                                                ::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (create == nullptr || toError == nullptr) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring native = NativePath(path);
    UNICODE_STRING name;
    name.Buffer = native.data();
    name.Length = static_cast<USHORT>(native.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_INHERIT, nullptr, security);
    IO_STATUS_BLOCK io{};
    HANDLE folder = INVALID_HANDLE_VALUE;
    const NTSTATUS status =
        create(&folder, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
               &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
               FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
    if (status < 0) {
        ::SetLastError(toError(status));
        return INVALID_HANDLE_VALUE;
    }
    return folder;
}

bool TryRemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + name;
            const DWORD a = found.dwFileAttributes;
            if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
                TryRemoveTree(path + L"\\");
            } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
                ::RemoveDirectoryW(path.c_str());  // the link, never what it points at
            } else {
                // A read-only file stays: its attributes may be those of a
                // linked file elsewhere, which are not ours to change.
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    std::wstring self = folder;
    if (!self.empty() && self.back() == L'\\') self.pop_back();
    return ::RemoveDirectoryW(self.c_str()) != FALSE || ::GetLastError() == ERROR_FILE_NOT_FOUND ||
           ::GetLastError() == ERROR_PATH_NOT_FOUND;
}

bool RemoveTree(const std::wstring& folder) {
    for (int attempt = 0; attempt < kRetries; ++attempt) {
        if (TryRemoveTree(folder)) return true;
        ::Sleep(kRetryWaitMs);
    }
    return false;
}

bool IsOurName(const std::wstring& name) {
    const std::wstring prefix = Widen(kFolderPrefix);
    if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!iswxdigit(name[i])) return false;
    return true;
}

// The payload's reasons, for the damaged download's message.
std::wstring Why(payload::ReadResult r) {
    switch (r) {
        case payload::ReadResult::kTruncated: return L"It is shorter than it was made.";
        case payload::ReadResult::kDamaged: return L"Its contents do not match their checksum.";
        default: return L"It holds no installer.";
    }
}

// Every file decodes to the size and CRC-32 it was packed with.
bool AllDecode(ByteSpan payload, const std::vector<Entry>& entries, std::wstring* why) {
    for (const Entry& e : entries)
        if (!payload::Unpack(payload, e, [](const std::uint8_t*, std::size_t) { return true; })) {
            *why = Widen(e.name) + L" does not unpack to the bytes it was made with.";
            return false;
        }
    return true;
}

// One file written with exclusive creation, then read back through its handle:
// what reached the disk has the recorded size and CRC-32.
bool Extract(ByteSpan payload, const Entry& e, ExtractionFolder& folder, std::wstring* why) {
    const std::wstring path = folder.path() + Widen(e.name);
    // The folder's own security, given explicitly: what it hands down, also
    // where a file system (or Wine) would give a new file its own.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, folder.security().descriptor(), FALSE};
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = L"Can't create " + path + L": " + Reason(::GetLastError());
        return false;
    }
    DWORD failure = 0;
    const bool written = payload::Unpack(payload, e, [&](const std::uint8_t* data, std::size_t size) {
        DWORD n = 0;
        if (::WriteFile(file, data, static_cast<DWORD>(size), &n, nullptr) && n == size) return true;
        failure = ::GetLastError();
        return false;
    });
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    if (written && ::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0) {
        std::vector<std::uint8_t> buffer(64 * 1024);
        DWORD n = 0;
        while (::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) {
            crc = engine::Crc32Buffer(buffer.data(), n, crc);
            size += n;
        }
    }
    ::CloseHandle(file);
    if (!written) {
        *why = L"Can't write " + path + L": " + (failure != 0 ? Reason(failure) : L"it does not unpack.");
        return false;
    }
    if (size != e.size || crc != e.crc) {
        *why = path + L" does not read back as it was written.";
        return false;
    }
    return true;
}

}  // namespace

payload::ByteSpan OwnPayload() {
    const auto* base = reinterpret_cast<const std::uint8_t*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        char name[IMAGE_SIZEOF_SHORT_NAME + 1] = {};
        std::memcpy(name, section->Name, IMAGE_SIZEOF_SHORT_NAME);
        if (std::strcmp(name, payload::kSectionName) == 0)
            return {base + section->VirtualAddress, section->Misc.VirtualSize};
    }
    return {};
}

std::wstring TemporaryFolder() {
    wchar_t path[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, path);
    if (n == 0 || n > MAX_PATH) return {};
    std::wstring folder(path, n);
    if (folder.back() != L'\\') folder.push_back(L'\\');
    return folder;
}

FolderSecurity::FolderSecurity() {
    DWORD size = sizeof administrators_;
    const bool sids = ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators_, &size) &&
                      (size = sizeof system_, ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &size));
    auto* acl = reinterpret_cast<PACL>(acl_);
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    ok_ = sids && ::InitializeAcl(acl, sizeof acl_, ACL_REVISION) &&
          ::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, administrators_) &&
          ::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system_) &&
          ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          ::SetSecurityDescriptorOwner(&descriptor_, administrators_, FALSE) &&
          ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
          ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

bool ExtractionFolder::Make(const std::wstring& base) {
    if (!security_.ok()) return false;
    SECURITY_DESCRIPTOR* descriptor = security_.descriptor();
    const unsigned long long seed = (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^
                                    ::GetTickCount64() ^ reinterpret_cast<std::uintptr_t>(descriptor);
    DWORD error = ERROR_ALREADY_EXISTS;
    for (unsigned attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        std::wstring path = base + Widen(kFolderPrefix);
        const unsigned long long n = seed * 6364136223846793005ull + attempt * 1442695040888963407ull;
        for (int shift = 60; shift >= 0; shift -= 4) path.push_back(L"0123456789abcdef"[(n >> shift) & 0xF]);
        HANDLE hold = CreateHeldFolder(path, descriptor);
        if (hold == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            continue;
        }
        hold_ = hold;
        path_ = path + L"\\";
        return true;
    }
    ::SetLastError(error);
    return false;
}

bool ExtractionFolder::Remove() {
    if (path_.empty()) return true;
    if (hold_ != INVALID_HANDLE_VALUE) ::CloseHandle(hold_);
    hold_ = INVALID_HANDLE_VALUE;
    const bool removed = RemoveTree(path_);
    path_.clear();
    return removed;
}

void RemoveLeftFolders(const std::wstring& base) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((base + Widen(kFolderPrefix) + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> left;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsOurName(found.cFileName))
            left.push_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    for (const std::wstring& name : left) {
        const std::wstring path = base + name;
        HANDLE folder = OpenExclusive(path);
        if (folder == INVALID_HANDLE_VALUE) continue;  // held: a launcher or its Setup.exe runs there
        BY_HANDLE_FILE_INFORMATION info{};
        const bool plain = ::GetFileInformationByHandle(folder, &info) &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                           !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        ::CloseHandle(folder);
        if (plain) TryRemoveTree(path + L"\\");
    }
}

int Run() {
    const ByteSpan payload = OwnPayload();
    std::vector<Entry> entries;
    const payload::ReadResult read = payload::ReadDirectory(payload, &entries);
    if (read != payload::ReadResult::kOk) return Tell(kExitDamaged, kTextDamaged, Why(read));
    bool setup = false;
    for (const Entry& e : entries) setup = setup || e.name == kSetupName;
    if (!setup) return Tell(kExitDamaged, kTextDamaged, Why(payload::ReadResult::kMalformed));
    std::wstring why;
    if (!AllDecode(payload, entries, &why)) return Tell(kExitDamaged, kTextDamaged, why);

    const std::wstring base = TemporaryFolder();
    if (base.empty()) return Tell(kExitCantUnpack, kTextCantUnpack, L"There is no temporary folder.");
    RemoveLeftFolders(base);
    ExtractionFolder folder;
    if (!folder.Make(base))
        return Tell(kExitCantUnpack, kTextCantUnpack, L"Can't make a folder in " + base + L": " + Reason(::GetLastError()));
    for (const Entry& e : entries)
        if (!Extract(payload, e, folder, &why)) {
            folder.Remove();
            return Tell(kExitCantUnpack, kTextCantUnpack, why);
        }

    const std::wstring program = folder.path() + Widen(kSetupName);
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Setup.exe inherits the folder's hold and nothing else of ours.
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.path().c_str(),
                          &startup, &process)) {
        const DWORD error = ::GetLastError();
        folder.Remove();
        return Tell(kExitCantStart, kTextCantStart, program + L": " + Reason(error));
    }
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.hProcess, &code)) code = static_cast<DWORD>(kExitCantStart);
    ::CloseHandle(process.hProcess);
    // A folder that can't be removed now is held by no one: the next run removes it.
    folder.Remove();
    return static_cast<int>(code);
}

}  // namespace tavisto::launcher
