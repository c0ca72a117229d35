// tavisto crc FILE...
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "files.h"
#include "crc32.h"
#include "runtime/runtime.h"

namespace tavisto::cli {
namespace {

enum class Checksum { kOk, kCantOpen, kReadError };

// The CRC-32 that FileCrc32 gives, except that a file which cannot be opened
// or read is reported instead of passing for an empty one.
Checksum FileChecksum(const char* path, std::uint32_t* crc, std::uint64_t* size) {
    const bool standardInput = IsStandardStream(path);
    tavisto::runtime::File file;
    std::FILE* f = stdin;
    if (standardInput) {
        tavisto::runtime::SetBinaryMode(stdin);
    } else {
        file = tavisto::runtime::OpenRead(path);
        f = file.get();
    }
    if (f == nullptr) return Checksum::kCantOpen;
    std::vector<unsigned char> buffer(64 * 1024);
    std::uint32_t value = 0;
    std::size_t got;
    *size = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
        value = engine::Crc32Buffer(buffer.data(), got, value);
        *size += got;
    }
    const bool failed = std::ferror(f) != 0;
    if (failed) return Checksum::kReadError;
    *crc = value;
    return Checksum::kOk;
}

// A name as md5sum and sha256sum write it: one that holds a backslash, a line
// feed or a carriage return is escaped ("\\", "\n", "\r") and its line
// begins with a backslash, so every line is one file.
struct LineName {
    bool escaped = false;
    std::string text;
};
LineName EscapedName(std::string_view name) {
    LineName out;
    for (const char c : name) {
        switch (c) {
            case '\\': out.text += "\\\\"; break;
            case '\n': out.text += "\\n"; break;
            case '\r': out.text += "\\r"; break;
            default: out.text += c; continue;
        }
        out.escaped = true;
    }
    return out;
}

int RunCrc(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kCrcCommand, argc, argv, &args)) return kExitUsage;
    Verbosity verbosity;
    if (!ReadVerbosity(kCrcCommand, args, &verbosity)) return kExitUsage;
    if (args.operands.empty()) return UsageError(&kCrcCommand, "crc expects at least one FILE");

    int code = kExitOk;
    for (const char* path : args.operands) {
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        const LineName name = EscapedName(path);
        switch (FileChecksum(path, &crc, &size)) {
            case Checksum::kOk:
                if (verbosity == Verbosity::kVerbose)
                    Step("summed " + std::to_string(size) + " bytes of " + name.text);
                if (verbosity != Verbosity::kQuiet)
                    std::printf("%s%08X  %s\n", name.escaped ? "\\" : "", static_cast<unsigned>(crc),
                                name.text.c_str());
                continue;
            case Checksum::kCantOpen:
                Fail(name.text + ": can't open the file: " + tavisto::runtime::StreamReason());
                break;
            case Checksum::kReadError:
                Fail(name.text + ": can't read the file: " + tavisto::runtime::StreamReason());
                break;
        }
        code = kExitFailure;
    }
    return code;
}

constexpr Option kCrcOptions[] = {
    kQuietOption.Saying("print nothing; the exit code says whether every FILE was summed"),
    kVerboseOption.Saying("also say how many bytes each FILE has"),
};

}  // namespace

const Command kCrcCommand = {
    "crc",
    "FILE... [options]",
    "print the CRC-32 of each file",
    "Prints one line per FILE: its CRC-32 as 8 upper-case hex digits, two\n"
    "spaces and the path, as given. FILE '-' is standard input (a file named\n"
    "'-' is './-'). An empty file has the CRC-32 00000000. As md5sum does, a\n"
    "path with a backslash, a line feed or a carriage return is written with\n"
    "those as \\\\, \\n and \\r, and its line begins with a backslash.\n"
    "A FILE that cannot be opened or read (a folder, say) gets no line but a\n"
    "message on standard error; the other files are still summed.\n",
    kCrcOptions,
    "  0   every FILE summed\n"
    "  1   at least one FILE could not be opened or read\n"
    "  64  usage error\n",
    RunCrc,
};

}  // namespace tavisto::cli
