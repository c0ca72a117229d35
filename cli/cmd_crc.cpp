// tavisto crc FILE...
#include <cstdint>
#include <cstdio>
#include <string>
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
Checksum FileChecksum(const char* path, std::uint32_t* crc) {
    const bool standardInput = IsStandardStream(path);
    // Declared outside the branch because f only borrows its handle, which must stay open until
    // the function returns. For standard input it stays empty.
    tavisto::runtime::File file;
    std::FILE* f = stdin;
    if (standardInput) {
        // On Windows a text-mode stream would turn CR LF into LF and stop at a Ctrl-Z byte, so the
        // sum would be taken over different bytes.
        tavisto::runtime::SetBinaryMode(stdin);
    } else {
        file = tavisto::runtime::OpenRead(path);
        f = file.get();
    }
    if (f == nullptr) return Checksum::kCantOpen;
    std::vector<unsigned char> buffer(64 * 1024);
    // The sum so far is passed back in with the next block, so one 64 KiB buffer serves a file of
    // any size. With no bytes the loop body never runs and 0 remains.
    std::uint32_t value = 0;
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) value = Crc32Buffer(buffer.data(), got, value);
    // fread gives 0 both at the end of the file and on an error; ferror tells them apart. After an
    // error the sum of the part already read is dropped and *crc is left alone.
    const bool failed = std::ferror(f) != 0;
    if (failed) return Checksum::kReadError;
    *crc = value;
    return Checksum::kOk;
}

int RunCrc(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kCrcCommand, argc, argv, {}, &args)) return kExitUsage;
    if (args.operands.empty()) return UsageError(&kCrcCommand, "crc expects at least one FILE");

    int code = kExitOk;
    for (const char* path : args.operands) {
        std::uint32_t crc = 0;
        switch (FileChecksum(path, &crc)) {
            case Checksum::kOk:
                std::printf("%08X  %s\n", static_cast<unsigned>(crc), path);
                // Goes on with the next path and skips the line that sets the failure code; the
                // break in the other cases leaves only the switch and reaches it.
                continue;
            case Checksum::kCantOpen:
                Fail(std::string(path) + ": can't open the file: " + tavisto::runtime::StreamReason());
                break;
            case Checksum::kReadError:
                Fail(std::string(path) + ": can't read the file: " + tavisto::runtime::StreamReason());
                break;
        }
        code = kExitFailure;
    }
    return code;
}

}  // namespace

const Command kCrcCommand = {
    "crc",
    "FILE...",
    "print the CRC-32 of each file",
    "Prints one line per FILE: its CRC-32 as 8 upper-case hex digits, two\n"
    "spaces and the path, as given. FILE '-' is standard input (a file named\n"
    "'-' is './-'). An empty file has the CRC-32 00000000.\n"
    "A FILE that cannot be opened or read (a folder, say) gets no line but a\n"
    "message on standard error; the other files are still summed.\n"
    "\n"
    "Exit codes:\n"
    "  0   every FILE summed\n"
    "  1   at least one FILE could not be opened or read\n"
    "  64  usage error\n",
    RunCrc,
};

}  // namespace tavisto::cli
