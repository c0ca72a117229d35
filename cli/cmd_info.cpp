// tavisto info PATCH [--json]
#include <cstdio>
#include <string>
#include <string_view>

#include "commands.h"
#include "json.h"
#include "patch_engine.h"

namespace tavisto::cli {
namespace {

// A header text on one line of a terminal: line breaks, tabs and other
// control bytes are shown as escapes, so a hostile patch cannot move the
// cursor or forge further lines.
std::string Printable(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out;
}

void PrintText(std::int16_t result, const PatchInfo& info) {
    if (result != kInfoRead && result != kInfoVersionMismatch) return;
    std::printf("version: %s\n", Printable(info.version).c_str());
    if (result == kInfoRead) {
        std::printf("ownerName: %s\n", Printable(info.ownerName).c_str());
        std::printf("infoText1: %s\n", Printable(info.infoText1).c_str());
        std::printf("infoText2: %s\n", Printable(info.infoText2).c_str());
        std::printf("infoText3: %s\n", Printable(info.infoText3).c_str());
    }
    std::printf("oldCrc: %08X\n", static_cast<unsigned>(info.oldCrc));
    std::printf("blockSize: %u\n", static_cast<unsigned>(info.blockSize));
    std::printf("operationCount: %lu\n", static_cast<unsigned long>(info.operationCount));
    std::printf("passwordProtected: %s\n", info.passwordProtected != 0 ? "yes" : "no");
}

void PrintJson(std::int16_t result, const PatchInfo& info) {
    JsonObject json;
    json.Number("result", result);
    if (result == kInfoRead || result == kInfoVersionMismatch) {
        json.String("version", info.version);
        if (result == kInfoRead) {
            json.String("ownerName", info.ownerName)
                .String("infoText1", info.infoText1)
                .String("infoText2", info.infoText2)
                .String("infoText3", info.infoText3);
        }
        json.Number("oldCrc", info.oldCrc)
            .Number("blockSize", info.blockSize)
            .Number("operationCount", info.operationCount)
            .Number("passwordProtected", info.passwordProtected);
    }
    std::printf("%s\n", json.Text().c_str());
}

// The reader's results in the engine's own words for the same faults.
const char* ResultText(std::int16_t result) {
    switch (result) {
        case kInfoCantOpen: return PatchResultText(kPatchCantOpenMdf);
        case kInfoNotMdf: return PatchResultText(kPatchInvalidMdf);
        case kInfoVersionMismatch: return PatchResultText(kPatchVersionMismatch);
        default: return "Unknown result!";
    }
}

int RunInfo(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kInfoCommand, argc, argv, {"--json"}, &args)) return kExitUsage;
    if (args.operands.size() != 1) return UsageError(&kInfoCommand, "info expects one PATCH file");

    PatchInfo info{};
    const std::int16_t result = ReadPatchInfo(args.operands[0], &info);
    if (args.Has("--json"))
        PrintJson(result, info);
    else
        PrintText(result, info);
    if (result == kInfoRead) return kExitOk;
    Fail(ResultText(result));
    return kExitFailure;
}

}  // namespace

const Command kInfoCommand = {
    "info",
    "PATCH [--json]",
    "show the header information of an MDF patch file",
    "Reads the header of the MDF patch file PATCH and prints one 'field: value'\n"
    "line per field: version, ownerName, infoText1, infoText2, infoText3,\n"
    "oldCrc (the CRC-32 of the OLD file the patch applies to, 8 hex digits),\n"
    "blockSize, operationCount and passwordProtected (yes or no). Control\n"
    "characters in the texts are shown as \\n, \\r, \\t or \\xNN.\n"
    "For a file of another format version only version and the numeric fields\n"
    "are printed.\n"
    "\n"
    "Options:\n"
    "  --json  print one JSON object instead: \"result\" (1 read, 0 can't open,\n"
    "          -1 not an MDF file, -2 version mismatch) and the fields read, by\n"
    "          the names above; numbers are decimal, passwordProtected is 0 or 1;\n"
    "          every text byte 0x80-0xFF or control byte is written as \\u00XX\n"
    "\n"
    "Exit codes:\n"
    "  0   the header was read\n"
    "  1   the file can't be opened, is not an MDF file or is of another version\n"
    "  64  usage error\n",
    RunInfo,
};

}  // namespace tavisto::cli
