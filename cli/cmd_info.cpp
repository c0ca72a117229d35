// tavisto info PATCH [--json]
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "files.h"
#include "header_text.h"
#include "json.h"
#include "patch_engine.h"
#include "runtime/runtime.h"

namespace tavisto::cli {
namespace {

// What a read gave: the reader's record and, beside it, the header fields the
// record does not hold.
struct Read {
    std::int16_t result;
    engine::PatchInfo info;
    mdf::MdfHeader header;
    bool HasFields() const { return result == engine::kInfoRead || result == engine::kInfoVersionMismatch; }
    bool HasTexts() const { return result == engine::kInfoRead; }
};

void PrintText(const Read& r) {
    if (!r.HasFields()) return;
    const engine::PatchInfo& info = r.info;
    const mdf::MdfHeader& h = r.header;
    std::printf("version: %s\n", HeaderTextLine(info.version).c_str());
    if (r.HasTexts()) {
        std::printf("ownerName: %s\n", HeaderTextLine(info.ownerName).c_str());
        std::printf("infoText1: %s\n", HeaderTextLine(info.infoText1).c_str());
        std::printf("infoText2: %s\n", HeaderTextLine(info.infoText2).c_str());
        std::printf("infoText3: %s\n", HeaderTextLine(info.infoText3).c_str());
    }
    std::printf("oldCrc: %s\n", engine::Crc32Text(info.oldCrc).c_str());
    std::printf("newCrc: %s\n", engine::Crc32Text(h.newCrc).c_str());
    std::printf("newSize: %lu\n", static_cast<unsigned long>(h.newSize));
    std::printf("blockSize: %u\n", static_cast<unsigned>(info.blockSize));
    std::printf("operationCount: %lu\n", static_cast<unsigned long>(info.operationCount));
    std::printf("controlLength: %lu\n", static_cast<unsigned long>(h.controlLength));
    std::printf("dataOffset: %lu\n", static_cast<unsigned long>(h.dataOffset));
    std::printf("accessTime: %s (%ld)\n", UtcTime(h.accessTime).c_str(), static_cast<long>(h.accessTime));
    std::printf("modifyTime: %s (%ld)\n", UtcTime(h.modifyTime).c_str(), static_cast<long>(h.modifyTime));
    std::printf("passwordProtected: %s\n", info.passwordProtected != 0 ? "yes" : "no");
}

// The reader's results in the engine's own words for the same faults.
const char* ResultText(std::int16_t result) {
    switch (result) {
        case engine::kInfoCantOpen: return engine::PatchResultText(engine::kPatchCantOpenMdf);
        case engine::kInfoNotMdf: return engine::PatchResultText(engine::kPatchInvalidMdf);
        case engine::kInfoVersionMismatch: return engine::PatchResultText(engine::kPatchVersionMismatch);
        default: return "Unknown result!";
    }
}

// Every member is there whatever the result; what was not read is null.
void PrintJson(const Read& r) {
    const bool fields = r.HasFields(), texts = r.HasTexts();
    const engine::PatchInfo& info = r.info;
    const mdf::MdfHeader& h = r.header;
    auto text = [texts](const char* value) { return texts ? std::optional<std::string>(value) : std::nullopt; };
    auto hex = [fields](std::uint32_t v) {
        return fields ? std::optional<std::string>(engine::Crc32Text(v)) : std::nullopt;
    };
    auto number = [fields](std::int64_t v) { return fields ? std::optional<std::int64_t>(v) : std::nullopt; };
    auto time = [fields](std::int64_t v) { return fields ? std::optional<std::string>(UtcTime(v)) : std::nullopt; };
    JsonObject json;
    json.Number("schema", 1)
        .Number("result", r.result)
        .MaybeString("error",
                     r.result == engine::kInfoRead ? std::nullopt : std::optional<std::string>(ResultText(r.result)))
        .MaybeString("version", fields ? std::optional<std::string>(info.version) : std::nullopt)
        .MaybeString("ownerName", text(info.ownerName))
        .MaybeString("infoText1", text(info.infoText1))
        .MaybeString("infoText2", text(info.infoText2))
        .MaybeString("infoText3", text(info.infoText3))
        .MaybeString("oldCrc", hex(info.oldCrc))
        .MaybeString("newCrc", hex(h.newCrc))
        .MaybeNumber("newSize", number(h.newSize))
        .MaybeNumber("blockSize", number(info.blockSize))
        .MaybeNumber("operationCount", number(info.operationCount))
        .MaybeNumber("controlLength", number(h.controlLength))
        .MaybeNumber("dataOffset", number(h.dataOffset))
        .MaybeNumber("accessTime", number(h.accessTime))
        .MaybeString("accessTimeUtc", time(h.accessTime))
        .MaybeNumber("modifyTime", number(h.modifyTime))
        .MaybeString("modifyTimeUtc", time(h.modifyTime))
        .MaybeBool("passwordProtected", fields ? std::optional<bool>(info.passwordProtected != 0) : std::nullopt);
    std::printf("%s\n", json.Text().c_str());
}

int RunInfo(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kInfoCommand, argc, argv, &args)) return kExitUsage;
    Verbosity verbosity;
    if (!ReadVerbosity(kInfoCommand, args, &verbosity)) return kExitUsage;
    const bool json = args.Has(kJsonOption.name);
    if (args.operands.size() != 1) return UsageError(&kInfoCommand, "info expects one PATCH file");
    if (!IsStreamedInput(args.operands[0]) && !RefuseSpecialInput(kInfoCommand, "PATCH", args.operands[0]))
        return kExitUsage;

    Read r{};
    tavisto::runtime::ClearFailure();
    const char* const operand = args.operands[0];
    if (IsStreamedInput(operand)) {
        // Only the header and its strings are read: no copy of the rest.
        const bool standardInput = IsStandardStream(operand);
        const std::string name = standardInput ? std::string("standard input") : operand;
        tavisto::runtime::File pipe;
        if (standardInput) {
            tavisto::runtime::SetBinaryMode(stdin);
        } else if (!(pipe = tavisto::runtime::OpenPipeRead(operand))) {
            Fail("can't open " + name + ": " + tavisto::runtime::StreamReason());
            return kExitFailure;
        }
        std::FILE* const in = standardInput ? stdin : pipe.get();
        if (verbosity == Verbosity::kVerbose) Step("reading the header from " + name);
        r.result = engine::ReadPatchInfoFrom(in, &r.info, &r.header);
        if (std::ferror(in)) {
            Fail("can't read " + name + ": " + tavisto::runtime::StreamReason());
            return kExitFailure;
        }
    } else {
        r.result = engine::ReadPatchInfo(args.operands[0], &r.info);
        (void)engine::ReadPatchHeader(args.operands[0], &r.header);
    }
    if (json)
        PrintJson(r);
    else if (verbosity != Verbosity::kQuiet)
        PrintText(r);
    if (r.result == engine::kInfoRead) return kExitOk;
    Fail(ResultText(r.result));
    PrintCause();
    return kExitFailure;
}

constexpr Option kInfoOptions[] = {
    kJsonOption.Saying(
        "print one JSON object (UTF-8) instead, with every member whatever the result: \"schema\" (1), "
        "\"result\" (1 read, 0 can't open, -1 not an MDF file, -2 version mismatch), \"error\" (null, or the "
        "reason), the fields by the names above (null where not read), checksums as strings of 8 hex digits, "
        "times in seconds with \"accessTimeUtc\" and \"modifyTimeUtc\" beside them, passwordProtected as true "
        "or false"),
    kQuietOption.Saying("print nothing; the exit code says whether the header was read"),
    kVerboseOption.Saying("also say when the header is read from standard input or a FIFO"),
};

}  // namespace

const Command kInfoCommand = {
    "info",
    "PATCH [options]",
    "show the header information of an MDF patch file",
    "Reads the header of the MDF patch file PATCH ('-': standard input; a FIFO,\n"
    "as a shell's <(command) gives, is read the same way) and\n"
    "prints one 'field: value' line per field: version, ownerName, infoText1,\n"
    "infoText2, infoText3, oldCrc and newCrc (the CRC-32 of the OLD file the\n"
    "patch applies to and of the NEW file it makes, 8 hex digits), newSize,\n"
    "blockSize, operationCount, controlLength, dataOffset, accessTime and\n"
    "modifyTime (the times NEW gets, as a UTC date and in seconds since 1970)\n"
    "and passwordProtected (yes or no). The header texts are read as UTF-8\n"
    "when they are valid UTF-8 and as Windows-1252 otherwise, and are printed\n"
    "in UTF-8; control characters in them are shown as \\n, \\r, \\t, \\xNN or\n"
    "\\uNNNN. For a file of another format version the texts are not printed.\n",
    kInfoOptions,
    "  0   the header was read\n"
    "  1   the file can't be opened, is not an MDF file or is of another version\n"
    "  64  usage error, also when PATCH is a FIFO, a device or a socket\n",
    RunInfo,
};

}  // namespace tavisto::cli
