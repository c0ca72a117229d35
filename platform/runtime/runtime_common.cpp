#include "runtime/runtime.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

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

const char* CopyRefusal(std::uint32_t attributes) {
    // CopyFile: "fails with ERROR_ACCESS_DENIED if the destination file
    // already exists and has the FILE_ATTRIBUTE_HIDDEN or
    // FILE_ATTRIBUTE_READONLY attribute set"; the file it creates over the
    // old one also fails for a system file (CreateFile, CREATE_ALWAYS).
    if ((attributes & kFileReadOnly) != 0) return "read-only";
    if ((attributes & kFileHidden) != 0) return "hidden";
    if ((attributes & kFileSystem) != 0) return "a system file";
    return nullptr;
}

bool SameFile(const char* a, const char* b) { return EqualsIgnoreCase(a, b) || SameExistingFile(a, b); }

CivilTime UtcCivilTime(std::int64_t seconds) {
    // Days from the civil date algorithm, valid far beyond 32-bit times.
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), static_cast<int>(month), static_cast<int>(day),
            static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

bool ReadWholeFile(const char* path, std::vector<std::uint8_t>* out, std::string* error) {
    return ReadWholeFile(path, out, error, [](std::uint64_t) {});
}

bool ReadWholeFile(const char* path, std::vector<std::uint8_t>* out, std::string* error,
                   const std::function<void(std::uint64_t)>& read) {
    // Read in pieces, so progress can be told as they go.
    constexpr std::size_t kPiece = 16u << 20;
    const File f = OpenRead(path);
    if (!f) {
        *error = std::string("can't open ") + path + ": " + StreamReason();
        return false;
    }
    const std::int64_t size = SizeOf(f.get());
    if (size < 0) {
        *error = std::string(path) + " is not a regular file";
        return false;
    }
    out->clear();
    if (static_cast<std::uint64_t>(size) >= SIZE_MAX) {
        *error = std::string(path) + " is too large to read into memory here";
        return false;
    }
    bool ok = true;
    try {
        out->reserve(static_cast<std::size_t>(size));
        PreferLargePages(out->data(), out->capacity());
        out->resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        ok = false;
        *error = std::string("not enough memory to read ") + path;
    }
    for (std::size_t at = 0; ok && at < out->size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, out->size() - at);
        if (std::fread(out->data() + at, 1, n, f.get()) != n) {
            ok = false;
            *error = std::string("can't read ") + path + ": " + StreamReason();
        }
        read(at + n);
    }
    return ok;
}

bool WriteWholeFile(const char* path, const std::vector<std::uint8_t>& bytes, std::string* error) {
    File f = OpenWrite(path);
    if (!f) {
        *error = std::string("can't create ") + path;
        return false;
    }
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
    if (!f.Close() || !written) {
        *error = std::string("can't write ") + path;
        return false;
    }
    return true;
}

int ColumnsFromEnvironment() {
    constexpr int kUnknown = 80;
    const char* text = std::getenv("COLUMNS");
    if (text == nullptr || *text == '\0') return kUnknown;
    int columns = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || columns > 10000) return kUnknown;
        columns = columns * 10 + (*c - '0');
    }
    return columns > 0 ? columns : kUnknown;
}

std::string NameBeside(const std::string& beside, const char* tag, std::size_t suffixLength) {
    // The longest name ext4, NTFS (in UTF-16 units, never more than bytes
    // here) and tmpfs take.
    constexpr std::size_t kNameMax = 255;
    const std::size_t slash = beside.find_last_of(
#ifdef _WIN32
        "\\/:"
#else
        "/"
#endif
    );
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t tagLength = std::char_traits<char>::length(tag);
    std::size_t stem = beside.size() - start;
    const std::size_t room = kNameMax > tagLength + suffixLength ? kNameMax - tagLength - suffixLength : 0;
    if (stem > room) {
        stem = room;
        // Not in the middle of a UTF-8 sequence: back off its continuation bytes.
        while (stem > 0 && (static_cast<unsigned char>(beside[start + stem]) & 0xC0) == 0x80) --stem;
    }
    return beside.substr(0, start + stem) + tag;
}

Temporary::Temporary(Temporary&& other) noexcept
    : path_(std::move(other.path_)), slot_(std::exchange(other.slot_, -1)), folder_(other.folder_) {
    other.path_.clear();
}

Temporary& Temporary::operator=(Temporary&& other) noexcept {
    if (this != &other) {
        Remove();
        path_ = std::move(other.path_);
        other.path_.clear();
        slot_ = std::exchange(other.slot_, -1);
        folder_ = other.folder_;
    }
    return *this;
}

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
