// tavisto apply PATCH OLD NEW
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "patch_engine.h"
#include "progress_bar.h"
#include "runtime.h"

namespace tavisto::cli {
namespace {

namespace rt = tavisto::runtime;

// The engine's results 1 to 12 are the exit codes; anything else (the busy
// result cannot happen with one build per process) is an internal error.
int ExitCodeFor(PatchResult result) {
    if (result >= kPatchOk && result <= kPatchWrongPassword && result != 5) return result;
    return kExitInternal;
}

// Results after which the engine leaves a NEW that is not the verified one.
bool LeavesUnverifiedNew(PatchResult result) {
    return result == kPatchOutOfMemory || result == kPatchNewCorrupted;
}

int RunApply(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kApplyCommand, argc, argv, {}, &args)) return kExitUsage;
    if (args.operands.size() != 3) return UsageError(&kApplyCommand, "apply expects PATCH, OLD and NEW");
    const char* patchPath = args.operands[0];
    const char* oldPath = args.operands[1];
    const char* newPath = args.operands[2];
    // Creating NEW empties it; the engine only guards OLD that way.
    if (std::strcmp(newPath, patchPath) == 0 || rt::SameExistingFile(newPath, patchPath))
        return UsageError(&kApplyCommand, "NEW names the patch file itself");

    PatchInfo info{};
    const std::uint32_t operations = ReadPatchInfo(patchPath, &info) == kInfoRead ? info.operationCount : 0;
    PatchResult result;
    {
        TextProgressBar bar(stderr, operations != 0 && IsTerminal(stderr));
        EngineProgress progress(bar, operations);
        result = ApplyPatch(patchPath, oldPath, newPath);
        if (result == kPatchOk) bar.SetPercent(100);
    }
    if (result == kPatchOk) return kExitOk;

    Fail(PatchResultText(result));
    if (LeavesUnverifiedNew(result) && std::remove(newPath) != 0 && rt::PathExists(newPath))
        Fail(std::string("could not remove the unverified NEW file ") + newPath);
    return ExitCodeFor(result);
}

}  // namespace

const Command kApplyCommand = {
    "apply",
    "PATCH OLD NEW",
    "build NEW from OLD as the MDF patch file PATCH says",
    "Applies the MDF patch file PATCH to OLD and writes the result to NEW, which\n"
    "receives the times recorded in the patch and is verified against the\n"
    "patch's checksum. OLD and PATCH are only read. A NEW that fails the check\n"
    "(exit 9) or stays empty (exit 1) is removed again. A progress bar is shown\n"
    "on standard error when it is a terminal. On failure the reason is printed\n"
    "on standard error as 'tavisto: <reason>'.\n"
    "\n"
    "Exit codes:\n"
    "  0   NEW built and verified\n"
    "  1   Out of memory!\n"
    "  2   Can't open MDF file!\n"
    "  3   Invalid MDF file!\n"
    "  4   MDF file version mismatch!\n"
    "  6   Incorrect OLD file! (OLD is not the file the patch applies to)\n"
    "  7   Can't open OLD file!\n"
    "  8   Can't create NEW file!\n"
    "  9   General failure: NEW file corrupted!\n"
    "  10  OLD and NEW can't be the same file!\n"
    "  11  NEW file was already patched!\n"
    "  12  Wrong password! (password-protected patches are not supported)\n"
    "  64  usage error, also when NEW names the patch file itself\n"
    "  70  internal error: the engine gave a result it does not document\n",
    RunApply,
};

}  // namespace tavisto::cli
