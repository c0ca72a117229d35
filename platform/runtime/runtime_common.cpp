#include "runtime.h"

namespace tavisto::runtime {

namespace {
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool EqualsIgnoreCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
        if (*a == '\0') return true;
    }
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
    const bool known = a.volume != 0 && a.index != 0 && b.volume != 0 && b.index != 0;
    return known && a.volume == b.volume && a.index == b.index;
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

const Failure& LastFailure() { return g_failure; }

void ClearFailure() { g_failure = {}; }

}  // namespace tavisto::runtime
