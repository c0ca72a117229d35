// Message-map lookup, command dispatch and strings.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "mfc.h"

// Starts at the most derived table and moves towards the root, so a class's entry wins over its
// base's for the same message. Commands must also match in code and id; other messages match on
// the message alone.
const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, UINT code, UINT id) {
    for (; map != nullptr; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* e = map->entries; e->call != nullptr; ++e) {
            if (e->message != message) continue;
            if (message == WM_COMMAND && (e->code != code || e->id != id)) continue;
            return e;
        }
    }
    return nullptr;
}

const MessageMap* CCmdTarget::GetThisMessageMap() {
    // Holds only the terminator, and its map has no base, which is what ends every lookup along
    // the chain.
    static const MessageMapEntry entries[] = {{0, 0, 0, nullptr}};
    static const MessageMap map = {nullptr, entries};
    return &map;
}

const MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

bool CCmdTarget::OnCmdMsg(UINT id, UINT code) {
    const MessageMapEntry* e = FindMessageEntry(GetMessageMap(), WM_COMMAND, code, id);
    if (e == nullptr) return false;
    e->call(this, 0, 0);
    return true;
}

bool CString::LoadString(UINT id) {
    // LoadStringA says only how much it copied, so grow until the text fits.
    std::vector<char> buffer(256);
    for (;;) {
        int n = ::LoadStringA(AfxGetResourceHandle(), id, buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0) {
            text_.clear();
            return false;
        }
        // A result of size - 1 may mean a cut text or an exact fit, so it is tried again: 255
        // characters in the first buffer lead to a second call with 1024.
        if (static_cast<size_t>(n) < buffer.size() - 1) {
            text_.assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        if (buffer.size() > 65536) {  // a string resource holds at most 65535 characters
            text_.assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 4);
    }
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up an argument list, so it works on a copy and leaves args for the real
    // formatting.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        text_.clear();
    } else {
        // One extra byte holds the terminating zero. Formatting into a separate buffer lets an
        // argument point into this string's own text, which is replaced only at the end.
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text_.assign(buffer.data(), static_cast<size_t>(n));
    }
    va_end(args);
}
