// tavisto check PATCH [OLD] [--json]
#include <cstdio>
#include <optional>
#include <string>

#include "commands.h"
#include "crc32.h"
#include "files.h"
#include "json.h"
#include "maker.h"
#include "runtime/runtime.h"

namespace tavisto::cli {
namespace {

namespace maker = tavisto::maker;

// Checks a patch file, with or without the old file it applies to, and reports the outcome as text
// or as one JSON object. RunCheck reads the inputs into memory, hands them to maker::CheckPatch
// and passes the report to Summary or Json; the rules themselves are judged in the maker. The exit
// code follows the report's verdict unless standard output can't be written, which takes
// precedence. With JSON asked for, an unreadable input still yields an object of the same shape,
// so a consumer can parse both outcomes alike.
std::string Summary(const maker::CheckReport& r, bool withOld) {
    char line[320];
    if (!r.sound()) {
        std::snprintf(line, sizeof line, "not sound: %zu problem%s", r.problems.size(),
                      r.problems.size() == 1 ? "" : "s");
        return line;
    }
    std::snprintf(line, sizeof line,
                  "sound: %lu operations (%lu CopyOld, %lu PatchOld, %lu SeekOld, %lu CopyLiteral), "
                  "block size %u, %llu data bytes%s",
                  static_cast<unsigned long>(r.operationsDecoded), static_cast<unsigned long>(r.copyOld),
                  static_cast<unsigned long>(r.patchOld), static_cast<unsigned long>(r.seekOld),
                  static_cast<unsigned long>(r.copyLiteral), static_cast<unsigned>(r.blockSize),
                  static_cast<unsigned long long>(r.dataBytesUsed),
                  withOld ? "; from OLD it gives NEW of newSize and newCrc" : "");
    return line;
}

// One shape for every outcome: what was not found is null. `error` is set
// when PATCH or OLD could not be read, and then nothing else is known.
std::string Json(const maker::CheckReport* r, bool oldGiven, const std::string& error) {
    const bool header = r != nullptr && r->headerRead;
    auto number = [header](std::int64_t v) { return header ? std::optional<std::int64_t>(v) : std::nullopt; };
    auto hex = [header](std::uint32_t v) {
        return header ? std::optional<std::string>(engine::Crc32Text(v)) : std::nullopt;
    };
    std::string problems = "[";
    if (r != nullptr) {
        for (const maker::CheckProblem& p : r->problems) {
            if (problems.size() > 1) problems += ",";
            problems += JsonObject().String("rule", p.rule).String("message", p.message).Text();
        }
    }
    problems += "]";
    JsonObject json;
    json.Number("schema", 1)
        .MaybeString("error", error.empty() ? std::nullopt : std::optional<std::string>(error))
        .MaybeNumber("fileSize", r != nullptr ? std::optional<std::int64_t>(static_cast<std::int64_t>(r->fileSize))
                                              : std::nullopt)
        .Bool("oldGiven", oldGiven)
        .Bool("headerRead", header)
        .MaybeNumber("blockSize", number(header ? r->blockSize : 0))
        .MaybeNumber("newSize", number(header ? r->newSize : 0))
        .MaybeString("newCrc", hex(header ? r->newCrc : 0))
        .MaybeString("oldCrc", hex(header ? r->oldCrc : 0))
        .MaybeNumber("operationCount", number(header ? r->operationCount : 0))
        .MaybeNumber("controlLength", number(header ? r->controlLength : 0))
        .MaybeNumber("dataOffset", number(header ? r->dataOffset : 0))
        .MaybeBool("passwordProtected", header ? std::optional<bool>(r->passwordProtected) : std::nullopt)
        .MaybeNumber("operationsDecoded", number(header ? r->operationsDecoded : 0))
        .MaybeNumber("copyOld", number(header ? r->copyOld : 0))
        .MaybeNumber("patchOld", number(header ? r->patchOld : 0))
        .MaybeNumber("seekOld", number(header ? r->seekOld : 0))
        .MaybeNumber("copyLiteral", number(header ? r->copyLiteral : 0))
        .MaybeNumber("dataBytesUsed", number(header ? static_cast<std::int64_t>(r->dataBytesUsed) : 0))
        .Bool("sound", r != nullptr && r->sound())
        .Raw("problems", problems);
    return json.Text();
}

// PATCH as it comes: a file, or read front to back from standard input or a
// FIFO (opened without waiting for a writer).
bool ReadInput(const char* operand, maker::Bytes* out, std::string* error) {
    if (!IsStreamedInput(operand)) return runtime::ReadWholeFile(operand, out, error);
    const bool standardInput = IsStandardStream(operand);
    tavisto::runtime::File pipe;
    if (standardInput) {
        tavisto::runtime::SetBinaryMode(stdin);
    } else if (!(pipe = tavisto::runtime::OpenPipeRead(operand))) {
        *error = std::string("can't open ") + operand + ": " + tavisto::runtime::StreamReason();
        return false;
    }
    if (ReadAll(standardInput ? stdin : pipe.get(), out, error)) return true;
    *error = "can't read " + (standardInput ? std::string("standard input") : std::string(operand)) + ": " + *error;
    return false;
}

int RunCheck(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kCheckCommand, argc, argv, &args)) return kExitUsage;
    Verbosity verbosity;
    if (!ReadVerbosity(kCheckCommand, args, &verbosity)) return kExitUsage;
    if (args.operands.empty() || args.operands.size() > 2)
        return UsageError(&kCheckCommand, "check expects PATCH and at most one OLD");
    const bool withOld = args.operands.size() == 2;
    if (withOld && IsStandardStream(args.operands[1])) return UsageError(&kCheckCommand, "OLD can't be standard input");
    if ((!IsStreamedInput(args.operands[0]) && !RefuseSpecialInput(kCheckCommand, "PATCH", args.operands[0])) ||
        (withOld && !RefuseSpecialInput(kCheckCommand, "OLD", args.operands[1])))
        return kExitUsage;
    const bool json = args.Has(kJsonOption.name);

    // Files are read through fixed windows, so memory does not grow with
    // them; standard input and a FIFO are read whole.
    maker::CheckReport r;
    std::string error;
    bool read = false;
    if (IsStreamedInput(args.operands[0])) {
        maker::Bytes patch, old;
        read = ReadInput(args.operands[0], &patch, &error) &&
               (!withOld || runtime::ReadWholeFile(args.operands[1], &old, &error));
        const maker::ByteView oldView(old);
        if (read) r = maker::CheckPatch(patch, withOld ? &oldView : nullptr);
    } else {
        read = maker::CheckPatchFiles(args.operands[0], withOld ? args.operands[1] : nullptr, &r, &error);
    }
    if (!read) {
        if (json) std::printf("%s\n", Json(nullptr, withOld, error).c_str());
        Fail(error);
        return FlushOutput() ? kExitFailure : kExitOutput;
    }
    if (verbosity == Verbosity::kVerbose) {
        Step("read " + std::to_string(r.fileSize) + " bytes of PATCH " + args.operands[0]);
        if (withOld)
            Step("read " + std::to_string(r.oldSize) + " bytes of OLD " + args.operands[1] +
                 (r.headerRead ? ", CRC-32 " + engine::Crc32Text(r.oldFileCrc) : std::string()));
    }

    if (json) {
        std::printf("%s\n", Json(&r, withOld, {}).c_str());
    } else if (verbosity != Verbosity::kQuiet) {
        for (const maker::CheckProblem& p : r.problems) std::printf("%s: %s\n", p.rule.c_str(), p.message.c_str());
        std::printf("%s: %s\n", args.operands[0], Summary(r, withOld).c_str());
    }
    if (!FlushOutput()) return kExitOutput;
    return r.sound() ? kExitOk : kExitFailure;
}

constexpr Option kCheckOptions[] = {
    kJsonOption.Saying(
        "print one JSON object (UTF-8) instead, with every member whatever the outcome: \"schema\" (1), "
        "\"error\" (null, or why PATCH or OLD can't be read), the header fields and what decoding found (null "
        "where unknown; checksums as strings of 8 hex digits, passwordProtected, oldGiven and headerRead as true "
        "or false), \"sound\" (true or false) and \"problems\", a list of {\"rule\", \"message\"}"),
    kQuietOption.Saying("print nothing; the exit code says whether the patch is sound"),
    kVerboseOption.Saying("also say how many bytes of PATCH and OLD were read, and OLD's CRC-32"),
};

}  // namespace

const Command kCheckCommand = {
    "check",
    "PATCH [OLD] [options]",
    "check an MDF patch file against every rule of the format",
    "Checks the MDF patch file PATCH ('-': standard input; a FIFO, as a\n"
    "shell's <(command) gives, is read the same way) against every\n"
    "consistency rule of the format, trusting none of its fields: magic and\n"
    "version, blockSize (1 to 256), infoText3Length (at most 2047),\n"
    "operationCount against newSize and blockSize, the header strings and the\n"
    "control stream inside the file, the control stream long enough for its\n"
    "operations (controlLength 0 only without operations), the data section\n"
    "inside the file and exactly as long as the operations read, no password.\n"
    "SeekOld offsets are 24 bits wide, so they always lie below 2^24. With OLD\n"
    "also: OLD's CRC-32 against oldCrc, every OLD range inside OLD, and the NEW\n"
    "that the patch gives against newSize and newCrc (block by block; nothing\n"
    "is written, and memory does not grow with PATCH or OLD).\n"
    "Prints one 'rule: problem' line per problem, the rule being the header\n"
    "field or section at fault (header, magic, version, blockSize,\n"
    "infoText3Length, headerStrings, operationCount, controlLength,\n"
    "dataOffset, dataSection, passwordHash, oldCrc, oldRange, newSize,\n"
    "newCrc), each naming the values found and expected, then a summary line.\n",
    kCheckOptions,
    "  0   the patch is sound\n"
    "  1   it is not, or PATCH or OLD can't be read\n"
    "  64  usage error, also when PATCH or OLD is a FIFO, a device or a socket\n"
    "  74  standard output could not be written\n",
    RunCheck,
};

}  // namespace tavisto::cli
