// tavisto make OLD NEW PATCH [options]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "maker.h"
#include "progress_bar.h"

namespace tavisto::cli {
namespace {

namespace maker = tavisto::maker;

bool ParseBlockSize(std::string_view text, unsigned* out) {
    if (text.empty() || text.size() > 3) return false;
    unsigned v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v < 1 || v > 256) return false;
    *out = v;
    return true;
}

int RunMake(int argc, char** argv) {
    maker::MakeOptions options;
    std::vector<const char*> operands;
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        ValueOption option;
        if (!ReadValueOption(kMakeCommand, argc, argv, &i,
                             {"--owner", "--info1", "--info2", "--info3", "--times-from", "--block-size"}, &option))
            return kExitUsage;
        std::string* const texts[] = {&options.fields.ownerName, &options.fields.infoText1,
                                      &options.fields.infoText2, &options.fields.infoText3, &options.timesFrom,
                                      nullptr};
        std::string* text = texts[option.index];
        if (text == &options.timesFrom && option.value.empty()) {
            // An empty FILE is a mistake, not "use NEW".
            return UsageError(&kMakeCommand, "--times-from needs a FILE");
        } else if (text != nullptr) {
            *text = std::string(option.value);
        } else if (!ParseBlockSize(option.value, &options.blockSize)) {
            return UsageError(&kMakeCommand, "--block-size must be a number from 1 to 256, not '" +
                                                 std::string(option.value) + "'");
        }
    }
    if (operands.size() != 3) return UsageError(&kMakeCommand, "make expects OLD, NEW and PATCH");

    maker::MakeResult r;
    {
        TextProgressBar bar(stderr, IsTerminal(stderr));
        r = maker::MakePatchFile(operands[0], operands[1], operands[2], options,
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
    const double percent = r.newSize != 0 ? 100.0 * static_cast<double>(r.patchSize) / static_cast<double>(r.newSize) : 0.0;
    std::printf("%s: %llu bytes (%.1f %% of NEW), block size %u, %u CopyOld, %u PatchOld, %u SeekOld, "
                "%u CopyLiteral; verified\n",
                operands[2], static_cast<unsigned long long>(r.patchSize), percent, r.stats.blockSize,
                r.stats.copyOld, r.stats.patchOld, r.stats.seekOld, r.stats.copyLiteral);
    return std::fflush(stdout) == 0 ? kExitOk : kExitOutput;
}

}  // namespace

const Command kMakeCommand = {
    "make",
    "OLD NEW PATCH [options]",
    "write an MDF patch file that turns OLD into NEW",
    "Writes PATCH, an MDF 1.50 patch that turns OLD into NEW exactly, without\n"
    "a password. Before PATCH is written, the patch is applied in memory and\n"
    "must give NEW byte for byte; PATCH is written to PATCH.tmp and renamed, so\n"
    "a failed make never leaves a partial PATCH (an existing one stays as it\n"
    "was). A progress bar is shown on standard error when it is a terminal; a\n"
    "summary line goes to standard output.\n"
    "\n"
    "Options (each also as --name=VALUE):\n"
    "  --block-size N     block length, 1 to 256 (default: of 16, 24, 32, 48,\n"
    "                     64, 128 and 256 the one whose patch is smallest, as\n"
    "                     measured on samples of NEW)\n"
    "  --owner TEXT       ownerName, at most 255 bytes\n"
    "  --info1 TEXT       infoText1, at most 255 bytes\n"
    "  --info2 TEXT       infoText2, at most 255 bytes\n"
    "  --info3 TEXT       infoText3, at most 2047 bytes\n"
    "  --times-from FILE  record FILE's access and modification times, which\n"
    "                     the installer gives NEW (default: NEW's own)\n"
    "\n"
    "Exit codes:\n"
    "  0   PATCH written and verified\n"
    "  1   a file can't be read or written, or the patch failed to verify\n"
    "      (nothing is written then)\n"
    "  64  usage error: options or operands, a text past its limit, PATCH\n"
    "      naming OLD or NEW\n"
    "  74  standard output could not be written\n",
    RunMake,
};

}  // namespace tavisto::cli
