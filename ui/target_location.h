// The text rules of the target location, apart from the registry and the
// dialogs, so they can be checked on any platform.
#pragma once

#include <string>

#include "runtime/runtime.h"

namespace tavisto::ui {

using runtime::LeadBytePredicate;

// The product's folder from the registry value "Path": taken as it is (no
// trimming, no expansion, no test that it exists), with "\" appended unless its
// last character already is "\" or "/". An empty value gives "\".
std::string FolderFromRegistryValue(const char* value, LeadBytePredicate isLeadByte = nullptr);

// Drive and directory of a path, as the runtime's path splitting gives them
// (runtime::SplitWindowsPath). A bare file name gives "".
std::string FolderOfPath(const char* path, LeadBytePredicate isLeadByte = nullptr);

}  // namespace tavisto::ui
