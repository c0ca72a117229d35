// A program running from a copy of its executable, as the product runs from
// its folder while the customer upgrades it. Windows only; ended with the
// object.
#pragma once

#include <windows.h>

#include <string>

namespace testsupport {

class RunningCopy {
public:
    // still_running.exe (STILL_RUNNING_EXE) copied to `path` and started there.
    explicit RunningCopy(const std::string& path) {
        if (!::CopyFileA(STILL_RUNNING_EXE, path.c_str(), FALSE)) return;
        std::string command = "\"" + path + "\"";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        if (::CreateProcessA(path.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &process_))
            ::CloseHandle(process_.hThread);
    }
    ~RunningCopy() { Stop(); }
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    bool running() const {
        return process_.hProcess != nullptr && ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
    }
    DWORD id() const { return process_.dwProcessId; }
    // Ended and gone, so its executable is free.
    void Stop() {
        if (process_.hProcess == nullptr) return;
        ::TerminateProcess(process_.hProcess, 0);
        ::WaitForSingleObject(process_.hProcess, 60000);
        ::CloseHandle(process_.hProcess);
        process_.hProcess = nullptr;
    }

private:
    PROCESS_INFORMATION process_{};
};

}  // namespace testsupport
