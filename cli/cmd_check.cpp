// tavisto check PATCH [OLD] [--json]
#include <cstdio>
#include <string>

#include "commands.h"
#include "json.h"
#include "maker.h"

namespace tavisto::cli {
namespace {

namespace maker = tavisto::maker;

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

std::string Json(const maker::CheckReport& r) {
    JsonObject fields;
    fields.Number("fileSize", static_cast<std::int64_t>(r.fileSize))
        .Number("oldGiven", r.oldGiven ? 1 : 0);
    if (r.headerRead) {
        fields.Number("blockSize", r.blockSize)
            .Number("newSize", r.newSize)
            .Number("newCrc", r.newCrc)
            .Number("oldCrc", r.oldCrc)
            .Number("operationCount", r.operationCount)
            .Number("controlLength", r.controlLength)
            .Number("dataOffset", r.dataOffset)
            .Number("passwordProtected", r.passwordProtected ? 1 : 0)
            .Number("operationsDecoded", r.operationsDecoded)
            .Number("copyOld", r.copyOld)
            .Number("patchOld", r.patchOld)
            .Number("seekOld", r.seekOld)
            .Number("copyLiteral", r.copyLiteral)
            .Number("dataBytesUsed", static_cast<std::int64_t>(r.dataBytesUsed));
    }
    std::string problems = "[";
    for (const maker::CheckProblem& p : r.problems) {
        if (problems.size() > 1) problems += ",";
        problems += JsonObject().String("rule", p.rule).String("message", p.message).Text();
    }
    problems += "]";
    // The object's own members, then the verdict and the list of problems.
    std::string text = fields.Text();
    text.pop_back();
    text += std::string(",\"sound\":") + (r.sound() ? "true" : "false") + ",\"problems\":" + problems + "}";
    return text;
}

int RunCheck(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kCheckCommand, argc, argv, {"--json"}, &args)) return kExitUsage;
    if (args.operands.empty() || args.operands.size() > 2)
        return UsageError(&kCheckCommand, "check expects PATCH and at most one OLD");

    maker::Bytes patch, old;
    std::string error;
    if (!maker::ReadWholeFile(args.operands[0], &patch, &error) ||
        (args.operands.size() == 2 && !maker::ReadWholeFile(args.operands[1], &old, &error))) {
        Fail(error);
        return kExitFailure;
    }
    const maker::ByteView oldView(old);
    const bool withOld = args.operands.size() == 2;
    const maker::CheckReport r = maker::CheckPatch(patch, withOld ? &oldView : nullptr);

    if (args.Has("--json")) {
        std::printf("%s\n", Json(r).c_str());
    } else {
        for (const maker::CheckProblem& p : r.problems) std::printf("%s: %s\n", p.rule.c_str(), p.message.c_str());
        std::printf("%s: %s\n", args.operands[0], Summary(r, withOld).c_str());
    }
    if (std::fflush(stdout) != 0) return kExitOutput;
    return r.sound() ? kExitOk : kExitFailure;
}

}  // namespace

const Command kCheckCommand = {
    "check",
    "PATCH [OLD] [--json]",
    "check an MDF patch file against every rule of the format",
    "Checks the MDF patch file PATCH against every consistency rule of the\n"
    "format, trusting none of its fields: magic and version, blockSize (1 to\n"
    "256), infoText3Length (at most 2047), operationCount against newSize and\n"
    "blockSize, the header strings and the control stream inside the file, the\n"
    "control stream long enough for its operations (controlLength 0 only\n"
    "without operations), the data section inside the file and exactly as long\n"
    "as the operations read, no password. SeekOld offsets are 24 bits wide, so\n"
    "they always lie below 2^24. With OLD also: OLD's CRC-32 against oldCrc,\n"
    "every OLD range inside OLD, and the NEW that the patch gives against\n"
    "newSize and newCrc (built in memory; nothing is written).\n"
    "Prints one 'rule: problem' line per problem, the rule being the header\n"
    "field or section at fault (header, magic, version, blockSize,\n"
    "infoText3Length, headerStrings, operationCount, controlLength,\n"
    "dataOffset, dataSection, passwordHash, oldCrc, oldRange, newSize,\n"
    "newCrc), then a summary line.\n"
    "\n"
    "Options:\n"
    "  --json  print one JSON object instead: the header fields and what\n"
    "          decoding found, \"sound\" (true or false) and \"problems\", a list\n"
    "          of {\"rule\", \"message\"}\n"
    "\n"
    "Exit codes:\n"
    "  0   the patch is sound\n"
    "  1   it is not, or PATCH or OLD can't be read\n"
    "  64  usage error\n"
    "  74  standard output could not be written\n",
    RunCheck,
};

}  // namespace tavisto::cli
