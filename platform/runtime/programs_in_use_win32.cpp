// Which running programs use a file, so the installer can name the program to
// close before it changes anything: the Restart Manager first, then the
// processes' executables where it lists nothing (Wine's lists nothing at all).
#include <windows.h>
#include <restartmanager.h>
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loader.h"
#include "runtime/runtime.h"

namespace tavisto::runtime {

namespace {

// Narrow text is the ANSI code page's (UTF-8 under the programs' manifests).
std::wstring Wide(const std::string& text) {
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
    wide.resize(static_cast<std::size_t>(n) - 1);
    return wide;
}

std::string Narrow(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string narrow(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), n, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(n) - 1);
    return narrow;
}

// The Restart Manager takes full paths.
std::wstring FullPath(const std::string& path) {
    const std::wstring wide = Wide(path);
    if (wide.empty()) return {};
    const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    const DWORD written = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) return {};
    full.resize(written);
    return full;
}

// The full path of a process's executable; empty when it can't be asked.
std::string ImageOf(DWORD processId) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return {};
    wchar_t path[32768];
    DWORD size = static_cast<DWORD>(sizeof path / sizeof path[0]);
    const bool ok = ::QueryFullProcessImageNameW(process, 0, path, &size) != FALSE;
    ::CloseHandle(process);
    return ok ? Narrow(path) : std::string();
}

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// rstrtmgr.dll from the system folder, loaded once, on first use: Setup.exe
// imports only known DLLs. None before Vista.
struct RestartManager {
    decltype(&::RmStartSession) startSession = nullptr;
    decltype(&::RmRegisterResources) registerResources = nullptr;
    decltype(&::RmGetList) getList = nullptr;
    decltype(&::RmEndSession) endSession = nullptr;
};

template <typename Function>
void Find(HMODULE module, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const RestartManager* LoadRestartManager() {
    static const RestartManager manager = [] {
        RestartManager m;
        if (HMODULE module = loader::LoadSystemLibrary("rstrtmgr.dll")) {
            Find(module, "RmStartSession", &m.startSession);
            Find(module, "RmRegisterResources", &m.registerResources);
            Find(module, "RmGetList", &m.getList);
            Find(module, "RmEndSession", &m.endSession);
        }
        return m;
    }();
    const bool complete = manager.startSession != nullptr && manager.registerResources != nullptr &&
                          manager.getList != nullptr && manager.endSession != nullptr;
    return complete ? &manager : nullptr;
}

std::vector<ProgramInUse> ListedByRestartManager(const std::vector<std::string>& paths) {
    const RestartManager* rm = LoadRestartManager();
    if (rm == nullptr) return {};
    std::vector<std::wstring> names;
    for (const std::string& path : paths)
        if (std::wstring full = FullPath(path); !full.empty()) names.push_back(std::move(full));
    if (names.empty()) return {};
    std::vector<LPCWSTR> pointers;
    for (const std::wstring& name : names) pointers.push_back(name.c_str());

    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (rm->startSession(&session, 0, key) != ERROR_SUCCESS) return {};
    std::vector<ProgramInUse> found;
    if (rm->registerResources(session, static_cast<UINT>(pointers.size()), pointers.data(), 0, nullptr, 0,
                              nullptr) == ERROR_SUCCESS) {
        // The list can grow between the calls that size it and fill it.
        std::vector<RM_PROCESS_INFO> listed(8);
        UINT needed = 0;
        UINT count = 0;
        DWORD reasons = 0;
        DWORD result = ERROR_MORE_DATA;
        for (int attempt = 0; attempt < 5 && result == ERROR_MORE_DATA; ++attempt) {
            if (needed > listed.size()) listed.resize(needed);
            count = static_cast<UINT>(listed.size());
            result = rm->getList(session, &needed, &count, listed.data(), &reasons);
        }
        if (result == ERROR_SUCCESS) {
            // Only what both counts cover: Wine's stub fills nothing and may
            // leave the count it was given.
            const std::size_t filled = std::min<std::size_t>({count, needed, listed.size()});
            for (std::size_t i = 0; i < filled; ++i) {
                const RM_PROCESS_INFO& info = listed[i];
                if (info.Process.dwProcessId == 0 || info.Process.dwProcessId == ::GetCurrentProcessId()) continue;
                WCHAR appName[CCH_RM_MAX_APP_NAME + 1];
                ::lstrcpynW(appName, info.strAppName, CCH_RM_MAX_APP_NAME + 1);
                found.push_back({info.Process.dwProcessId, Narrow(appName),
                                 FileNameOf(ImageOf(info.Process.dwProcessId))});
            }
        }
    }
    rm->endSession(session);
    return found;
}

// The processes that run from one of the files, which is what keeps the
// product's executable from being replaced.
std::vector<ProgramInUse> RunningFrom(const std::vector<std::string>& paths) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return {};
    std::vector<ProgramInUse> found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == ::GetCurrentProcessId()) continue;
        const std::string image = ImageOf(entry.th32ProcessID);
        if (image.empty()) continue;
        for (const std::string& path : paths) {
            if (!SameFile(image.c_str(), path.c_str())) continue;
            found.push_back({entry.th32ProcessID, std::string(), FileNameOf(image)});
            break;
        }
    }
    ::CloseHandle(snapshot);
    return found;
}

}  // namespace

std::vector<ProgramInUse> ProgramsUsing(const std::vector<std::string>& paths) {
    std::vector<ProgramInUse> found = ListedByRestartManager(paths);
    return found.empty() ? RunningFrom(paths) : found;
}

bool IsHeldOpen(const char* path) {
    // Delete access is what a replacement needs; a handle that shares no
    // deleting refuses it with a sharing violation. A running executable does
    // not (its image is no open handle), and access denied says nothing.
    HANDLE h = ::CreateFileA(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return false;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

}  // namespace tavisto::runtime
