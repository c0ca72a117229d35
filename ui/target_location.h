// The text rules of the target location, apart from the dialogs, so they can
// be checked on any platform. The registry's folder is install/'s
// (installed_folder.h), which `tavisto install` shares.
#pragma once

#include <string>

#include "runtime/runtime.h"

namespace tavisto::ui {

using runtime::LeadBytePredicate;

// Drive and directory of a path, as the runtime's path splitting gives them
// (runtime::SplitWindowsPath). A bare file name gives "".
std::string FolderOfPath(const char* path, LeadBytePredicate isLeadByte = nullptr);

}  // namespace tavisto::ui
