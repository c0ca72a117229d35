// tavisto make OLD NEW PATCH [options]
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "files.h"
#include "make_options.h"
#include "maker.h"
#include "mdf_format.h"
#include "progress_bar.h"
#include "runtime/runtime.h"

namespace tavisto::cli {
namespace {

namespace maker = tavisto::maker;

bool ParseBlockSize(std::string_view text, unsigned* out) {
    std::uint64_t v = 0;
    if (!ParseNumber(text, 256, &v) || v < 1) return false;
    *out = static_cast<unsigned>(v);
    return true;
}

}  // namespace

bool ReadMakeOptions(const Command& command, const Arguments& args, maker::MakeOptions* options) {
    using maker::PatchFields;
    const std::pair<const Option&, std::string PatchFields::*> texts[] = {{kOwnerOption, &PatchFields::ownerName},
                                                                          {kInfo1Option, &PatchFields::infoText1},
                                                                          {kInfo2Option, &PatchFields::infoText2},
                                                                          {kInfo3Option, &PatchFields::infoText3}};
    for (const auto& [option, field] : texts)
        if (const auto value = args.Value(option.name)) options->fields.*field = std::string(*value);
    if (const auto value = args.Value(kTimesFromOption.name)) {
        // An empty FILE is a mistake, not "use NEW".
        if (value->empty()) {
            UsageError(&command, "--times-from needs a FILE");
            return false;
        }
        options->timesFrom = std::string(*value);
    }
    if (const auto value = args.Value(kBlockSizeOption.name); value && !ParseBlockSize(*value, &options->blockSize)) {
        UsageError(&command, "--block-size must be a number from 1 to 256, not '" + std::string(*value) + "'");
        return false;
    }
    // The maker's refusal, told by the option that gave the text.
    if (const auto tooLong = maker::FirstFieldTooLong(options->fields)) {
        for (const auto& [option, field] : texts)
            if (field == tooLong->field) UsageError(&command, std::string(option.name) + " " + tooLong->problem);
        return false;
    }
    return true;
}

void WarnPastSeekLimit(const std::string& old, std::uint64_t oldSize) {
    // A jump lands only in OLD's first 16 MiB; past there, NEW is matched
    // only where it goes on in step with OLD.
    if (oldSize > mdf::kSeekLimit)
        Fail("warning: " + old + " is larger than 16 MiB; an MDF patch can jump only within its first 16 MiB, "
             "so parts moved past there are stored as literal bytes");
}

namespace {

int RunMake(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kMakeCommand, argc, argv, &args)) return kExitUsage;
    Verbosity verbosity;
    if (!ReadVerbosity(kMakeCommand, args, &verbosity)) return kExitUsage;

    maker::MakeOptions options;
    if (!ReadMakeOptions(kMakeCommand, args, &options)) return kExitUsage;
    if (args.operands.size() != 3) return UsageError(&kMakeCommand, "make expects OLD, NEW and PATCH");
    const std::vector<const char*>& operands = args.operands;
    if (!RefuseSpecialInput(kMakeCommand, "OLD", operands[0]) || !RefuseSpecialInput(kMakeCommand, "NEW", operands[1]))
        return kExitUsage;

    OutputPath patch;
    if (!ResolveOutput(kMakeCommand, "PATCH", operands[2], &patch)) return kExitUsage;
    // PATCH naming OLD or NEW is the maker's own refusal, which comes first.
    if (patch.exists && !args.Has(kForceOption.name) && !maker::NamesAnInput(operands[0], operands[1], operands[2]))
        return RefuseExisting(kMakeCommand, "PATCH", patch);

    maker::MakeResult r;
    {
        TextProgressBar bar(stderr, verbosity != Verbosity::kQuiet && tavisto::runtime::IsTerminal(stderr));
        r = maker::MakePatchFile(operands[0], operands[1], patch.written.c_str(), options,
                                 [&bar](std::uint64_t done, std::uint64_t total) {
                                     if (total != 0) bar.SetPercent(static_cast<int>(done * 100 / total));
                                 });
        if (r.ok) bar.SetPercent(100);
    }
    if (!r.ok) {
        if (r.usageError) return UsageError(&kMakeCommand, r.error);
        Fail(r.error);
        return kExitFailure;
    }
    WarnPastSeekLimit("OLD", r.oldSize);
    if (verbosity == Verbosity::kVerbose) Step("wrote " + patch.written + " through " + r.temporaryPath);
    if (verbosity == Verbosity::kQuiet) return kExitOk;
    const double percent = r.newSize != 0 ? 100.0 * static_cast<double>(r.patchSize) / static_cast<double>(r.newSize) : 0.0;
    std::printf("%s: %llu bytes (%.1f %% of NEW), block size %u, %u CopyOld, %u PatchOld, %u SeekOld, "
                "%u CopyLiteral; verified\n",
                operands[2], static_cast<unsigned long long>(r.patchSize), percent, r.stats.blockSize,
                r.stats.copyOld, r.stats.patchOld, r.stats.seekOld, r.stats.copyLiteral);
    return FlushOutput() ? kExitOk : kExitOutput;
}

constexpr auto kMakeCommandOptions = JoinOptions(
    kMakeOptions, std::array{kForceOption.Saying("replace an existing PATCH"),
                             kQuietOption.Saying("no progress bar and no summary line"),
                             kVerboseOption.Saying("also say where PATCH was written first")});

}  // namespace

const Command kMakeCommand = {
    "make",
    "OLD NEW PATCH [options]",
    "write an MDF patch file that turns OLD into NEW",
    "Writes PATCH, an MDF 1.50 patch that turns OLD into NEW exactly, without\n"
    "a password. Before PATCH is written, the patch is applied in memory and\n"
    "must give NEW byte for byte; PATCH is written under a temporary name\n"
    "beside it and renamed, so a failed make never leaves a partial PATCH (an\n"
    "existing one stays as it was). PATCH must be a regular file or nothing\n"
    "yet; a symbolic link is followed and stays a link. A progress bar is shown\n"
    "on standard error when it is a terminal, over the whole work (reading,\n"
    "encoding, proving, writing); a summary line goes to standard output.\n"
    "make holds OLD, NEW and the patch in memory: at most 3.5 times the size\n"
    "of OLD and NEW together. A NEW over 4294967295 bytes is refused before\n"
    "it is read.\n",
    kMakeCommandOptions,
    "  0   PATCH written and verified\n"
    "  1   a file can't be read or written, or the patch failed to verify\n"
    "      (nothing is written then)\n"
    "  64  usage error: options or operands, a text past its limit, PATCH\n"
    "      naming OLD or NEW, PATCH no regular file or existing without --force,\n"
    "      OLD or NEW a FIFO, a device or a socket\n"
    "  74  standard output could not be written\n",
    RunMake,
};

}  // namespace tavisto::cli
