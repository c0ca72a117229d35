#include "installed_folder.h"

#include "install_results.h"

namespace rt = tavisto::runtime;

namespace tavisto::install {

std::string FolderFromRegistryValue(const char* value, rt::LeadBytePredicate isLeadByte) {
    std::string folder = value != nullptr ? value : "";
    // Ends in a separator exactly when the path splitting's directory reaches the end.
    const rt::PathParts parts = rt::SplitWindowsPath(folder.c_str(), isLeadByte);
    const bool endsInSeparator = !parts.directory.empty() && parts.Folder().size() == folder.size();
    if (!endsInSeparator) folder += '\\';
    return folder;
}

bool FindInstalledFolder(std::string* folder) {
    std::string value;
    if (!rt::ReadAppPath(kProductName, &value)) return false;
    *folder = FolderFromRegistryValue(value.c_str(), rt::AnsiLeadBytes());
    return true;
}

}  // namespace tavisto::install
