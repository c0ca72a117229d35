// Where the product is installed, as its application-path entry in the
// registry says: the pre-fill of Setup.exe's path field, and the target of
// `tavisto install` without --target.
#pragma once

#include <string>

#include "runtime/runtime.h"

namespace tavisto::install {

// The product's folder from the registry value "Path": taken as it is (no
// trimming, no expansion, no test that it exists), with "\" appended unless its
// last character already is "\" or "/". An empty value gives "\".
std::string FolderFromRegistryValue(const char* value, tavisto::runtime::LeadBytePredicate isLeadByte = nullptr);

// The installed product's folder (kProductName's entry), ending in a
// separator; false, with `folder` unchanged, when the registry has none.
bool FindInstalledFolder(std::string* folder);

}  // namespace tavisto::install
