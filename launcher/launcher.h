// The launcher's steps (Windows). Run is the whole program; the folder's
// services are apart so the tests can reach them in-process.
#pragma once

#include <windows.h>

#include <string>

#include "payload.h"

namespace tavisto::launcher {

// The payload in this program's own mapped image; empty when it has none.
payload::ByteSpan OwnPayload();

// The security the unpacking folder is made with, and its files inherit:
// owner Administrators, an access list granting Administrators and SYSTEM
// full control and nobody else, protected from what the parent folder would
// hand down. Apart, so the tests can read it where Wine keeps no access
// lists of its own.
class FolderSecurity {
public:
    FolderSecurity();
    // The descriptor points into the object itself.
    FolderSecurity(const FolderSecurity&) = delete;
    FolderSecurity& operator=(const FolderSecurity&) = delete;
    bool ok() const { return ok_; }
    SECURITY_DESCRIPTOR* descriptor() { return &descriptor_; }

private:
    BYTE administrators_[SECURITY_MAX_SID_SIZE] = {};
    BYTE system_[SECURITY_MAX_SID_SIZE] = {};
    BYTE acl_[256] = {};
    SECURITY_DESCRIPTOR descriptor_ = {};
    bool ok_ = false;
};

// A folder of this run's own in `base` (ending in a separator): made with
// FolderSecurity and opened in one step, and held open without delete
// sharing while the object lives, so nobody renames or removes it or puts
// another in its place, and the next run can tell that it is in use. Removed with everything in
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
    // What it is made with, for the files made in it.
    FolderSecurity& security() { return security_; }

private:
    FolderSecurity security_;
    std::wstring path_;
    HANDLE hold_ = INVALID_HANDLE_VALUE;
};

// Removes the folders that earlier runs left in `base` (a launcher that was
// ended): those named as ours, real folders (no link) and held by no
// process. Their contents go without following any link in them.
void RemoveLeftFolders(const std::wstring& base);

// The temporary folder with its final separator; empty when there is none.
std::wstring TemporaryFolder();

// The whole program: the exit code.
int Run();

}  // namespace tavisto::launcher
