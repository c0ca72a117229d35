// The text rules of the target location, apart from the registry and the
// dialogs, so they can be checked on any platform.
#pragma once

#include <string>

namespace tavisto::ui {

// Tells whether a byte starts a double-byte character in the active code page;
// none means a single-byte code page.
using LeadBytePredicate = bool (*)(unsigned char);

// The product's folder from the registry value "Path": taken as it is (no
// trimming, no expansion, no test that it exists), with "\" appended unless its
// last character already is "\" or "/". An empty value gives "\".
std::string FolderFromRegistryValue(const char* value, LeadBytePredicate isLeadByte = nullptr);

// Drive and directory of a path, as the runtime's path splitting gives them: the
// drive is the first two characters when the second is ":", the directory runs
// up to and including the last "\" or "/" (the second byte of a double-byte
// character is no separator). A bare file name gives "".
std::string FolderOfPath(const char* path, LeadBytePredicate isLeadByte = nullptr);

}  // namespace tavisto::ui
