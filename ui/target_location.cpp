#include "target_location.h"

#include "runtime/runtime.h"

namespace tavisto::ui {

std::string FolderFromRegistryValue(const char* value, LeadBytePredicate isLeadByte) {
    std::string folder = value != nullptr ? value : "";
    // Ends in a separator exactly when the path splitting's directory reaches the end.
    const runtime::PathParts parts = runtime::SplitWindowsPath(folder.c_str(), isLeadByte);
    const bool endsInSeparator = !parts.directory.empty() && parts.Folder().size() == folder.size();
    if (!endsInSeparator) folder += '\\';
    return folder;
}

std::string FolderOfPath(const char* path, LeadBytePredicate isLeadByte) {
    return runtime::SplitWindowsPath(path, isLeadByte).Folder();
}

}  // namespace tavisto::ui
