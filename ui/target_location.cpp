#include "target_location.h"

#include "runtime/runtime.h"

namespace tavisto::ui {

std::string FolderOfPath(const char* path, LeadBytePredicate isLeadByte) {
    return runtime::SplitWindowsPath(path, isLeadByte).Folder();
}

}  // namespace tavisto::ui
