// The launcher's steps (Windows). Run is the whole program; the folder's
// services are apart so the tests can reach them in-process.
#pragma once

#include <windows.h>

#include <string>

#include "payload.h"

namespace tavisto::launcher {

// The payload in this program's own mapped image; empty when it has none.
payload::ByteSpan OwnPayload();

// A folder of this run's own in `base` (ending in a separator): made with an
// access list that grants Administrators and SYSTEM alone, protected from
// what its parent would hand down, owned by Administrators, and held open
// without delete sharing while the object lives, so nobody renames or removes
// it and the next run can tell that it is in use. Removed with everything in
// it when the object goes.
class ExtractionFolder {
public:
    ExtractionFolder() = default;
    ~ExtractionFolder() { Remove(); }
    ExtractionFolder(const ExtractionFolder&) = delete;
    ExtractionFolder& operator=(const ExtractionFolder&) = delete;

    // False, with GetLastError's code, when no folder could be made.
    bool Make(const std::wstring& base);
    // With its final separator.
    const std::wstring& path() const { return path_; }
    // The open handle that holds it; inherited by Setup.exe, so the folder
    // stays held while Setup.exe runs even when the launcher is ended.
    HANDLE hold() const { return hold_; }
    // Lets go and removes the folder and its files; true when it is gone.
    bool Remove();

private:
    std::wstring path_;
    HANDLE hold_ = INVALID_HANDLE_VALUE;
};

// Removes the folders that earlier runs left in `base` (a launcher that was
// ended): those named as ours, made as ours (owner Administrators, a
// protected access list, no link) and held by no process.
void RemoveLeftFolders(const std::wstring& base);

// The temporary folder with its final separator; empty when there is none.
std::wstring TemporaryFolder();

// The whole program: the exit code.
int Run();

}  // namespace tavisto::launcher
