#include "target_location.h"

namespace tavisto::ui {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Offset one past the last separator character of text, or 0 when there is none.
size_t EndOfLastSeparator(const std::string& text, size_t from, LeadBytePredicate isLeadByte) {
    size_t end = 0;
    for (size_t i = from; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (isLeadByte != nullptr && isLeadByte(c) && i + 1 < text.size()) {
            ++i;  // the pair is one character, and never a separator
            continue;
        }
        if (IsSeparator(text[i])) end = i + 1;
    }
    return end;
}

}  // namespace

std::string FolderFromRegistryValue(const char* value, LeadBytePredicate isLeadByte) {
    std::string folder = value != nullptr ? value : "";
    bool endsInSeparator = false;
    for (size_t i = 0; i < folder.size(); ++i) {
        auto c = static_cast<unsigned char>(folder[i]);
        if (isLeadByte != nullptr && isLeadByte(c) && i + 1 < folder.size()) {
            ++i;
            endsInSeparator = false;
            continue;
        }
        endsInSeparator = IsSeparator(folder[i]);
    }
    if (!endsInSeparator) folder += '\\';
    return folder;
}

std::string FolderOfPath(const char* path, LeadBytePredicate isLeadByte) {
    const std::string text = path != nullptr ? path : "";
    const size_t driveLength = (text.size() >= 2 && text[1] == ':') ? 2 : 0;
    // The whole directory is kept, however long: cutting it short would name
    // another folder than the one the file is in.
    const size_t end = EndOfLastSeparator(text, driveLength, isLeadByte);
    return text.substr(0, end > driveLength ? end : driveLength);
}

}  // namespace tavisto::ui
