#include "file_exists.h"

#include "runtime/runtime.h"

namespace tavisto::install {

bool FileExists(const char* path) { return tavisto::runtime::SearchFindsEntry(path); }

}  // namespace tavisto::install
