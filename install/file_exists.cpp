#include "file_exists.h"

#include "runtime/runtime.h"

bool FileExists(const char* path) { return tavisto::runtime::SearchFindsEntry(path); }
