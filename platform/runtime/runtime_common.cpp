/*
 * Compares paths and file identities, splits Windows paths without asking the system, and keeps
 * one process-wide record of the last noted failure.
 */
#include "runtime/runtime.h"

namespace tavisto::runtime {

namespace {
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool EqualsIgnoreCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
        // The folded characters match here, so the end of one string is the end of both.
        if (*a == '\0') return true;
    }
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
    // Zero counts as unknown, so two files that both report 0 are not taken for the same one.
    const bool known = a.volume != 0 && a.index != 0 && b.volume != 0 && b.index != 0;
    return known && a.volume == b.volume && a.index == b.index;
}

bool SameFile(const char* a, const char* b) { return EqualsIgnoreCase(a, b) || SameExistingFile(a, b); }

// "C:\a\b.txt" gives drive "C:" and directory "\a\"; "C:b.txt" leaves the directory empty.
PathParts SplitWindowsPath(const char* path, LeadBytePredicate isLeadByte) {
    PathParts parts;
    if (path == nullptr) return parts;
    const std::string text = path;
    std::size_t start = 0;
    if (text.size() >= 2 && text[1] == ':') {
        parts.drive = text.substr(0, 2);
        start = 2;
    }
    std::size_t end = start;
    for (std::size_t i = start; i < text.size(); ++i) {
        // The second byte of a pair can have the value of a backslash, so it must be skipped.
        if (isLeadByte != nullptr && isLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
            ++i;  // the pair is one character, and never a separator
            continue;
        }
        if (text[i] == '\\' || text[i] == '/') end = i + 1;
    }
    parts.directory = text.substr(start, end - start);
    return parts;
}

}  // namespace tavisto::runtime

namespace tavisto::runtime {

namespace {
Failure g_failure;
}  // namespace

void NoteFailure(const char* operation, const std::string& path, std::string reason) {
    g_failure.operation = operation;
    g_failure.path = path;
    g_failure.reason = std::move(reason);
}

// Refers to the live record: a later NoteFailure or ClearFailure changes what the caller holds.
const Failure& LastFailure() { return g_failure; }

void ClearFailure() { g_failure = {}; }

}  // namespace tavisto::runtime
