// The existence test of the installation: does a path name something on disk?
#pragma once

namespace tavisto::install {

// True when a directory search for the path finds at least one entry. The path
// is taken as a search pattern: a folder counts (the search finds its own entry),
// and so does a pattern with "*" or "?" in its last component that matches
// anything. The empty string, a path ending in a separator and a bare root find
// nothing. The kind and attributes of the entry are not looked at.
bool FileExists(const char* path);

}  // namespace tavisto::install
