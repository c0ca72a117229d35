// tavisto apply PATCH OLD NEW
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "patch_engine.h"
#include "progress_bar.h"
#include "runtime/runtime.h"

namespace tavisto::cli {
namespace {

namespace rt = tavisto::runtime;

// The engine's results 1 to 12 are the exit codes; anything else (the busy
// result cannot happen with one apply per process) is an internal error.
int ExitCodeFor(engine::PatchResult result) {
    if (result >= engine::kPatchOk && result <= engine::kPatchWrongPassword && result != 5) return result;
    return kExitInternal;
}

bool NamesOld(const char* newPath, const char* oldPath) {
    return rt::SameFile(newPath, oldPath);
}

struct Run {
    const char* patchPath;
    const char* oldPath;
    Verbosity verbosity;
    mdf::MdfHeader header{};
    bool headerRead = false;
};

// The engine takes a file at NEW that already has the checksum newCrc for
// the patched file (11). The temporary starts empty, and an empty file has
// the checksum of an empty NEW: it holds one byte until the engine empties it.
bool MarkUnpatched(const Run& run, const char* newPath) {
    if (!run.headerRead || run.header.newCrc != engine::Crc32Buffer(nullptr, 0, 0)) return true;
    rt::File f = rt::OpenWrite(newPath);
    const bool written = f && std::fputc(0, f.get()) != EOF;
    return f.Close() && written;
}

engine::PatchResult ApplyTo(const Run& run, const char* newPath) {
    if (!MarkUnpatched(run, newPath)) {
        rt::NoteFailure("writing", newPath, rt::StreamReason());
        return engine::kPatchCantCreateNew;
    }
    TextProgressBar bar(stderr, run.verbosity != Verbosity::kQuiet && run.headerRead &&
                                    run.header.operationCount != 0 && rt::IsTerminal(stderr));
    if (run.headerRead) bar.SetBytes(run.header.newSize);
    EngineProgress progress(bar, run.headerRead ? run.header.operationCount : 0);
    const engine::PatchResult result = engine::ApplyPatch(run.patchPath, run.oldPath, newPath);
    if (result == engine::kPatchOk) bar.SetPercent(100);
    return result;
}

int Failed(engine::PatchResult result) {
    Fail(engine::PatchResultText(result));
    PrintCause();
    return ExitCodeFor(result);
}

// NEW on standard output: built into a temporary file, checked once more in
// memory against newCrc, then written out.
int ApplyToStandardOutput(const Run& run) {
    rt::Temporary built = rt::Temporary::FileInTemporaryFolder("tavisto-new-");
    if (built.empty()) {
        rt::NoteFailure("creating", "a temporary file for NEW", rt::SystemReason());
        return Failed(engine::kPatchCantCreateNew);
    }
    if (run.verbosity == Verbosity::kVerbose) Step("building NEW as " + built.path());
    const engine::PatchResult result = ApplyTo(run, built.path().c_str());
    if (result != engine::kPatchOk) return Failed(result);

    std::vector<std::uint8_t> bytes;
    std::string error;
    const rt::File f = rt::OpenRead(built.path().c_str());
    const bool read = f && ReadAll(f.get(), &bytes, &error);
    if (!read || !run.headerRead || engine::Crc32Buffer(bytes.data(), bytes.size(), 0) != run.header.newCrc) {
        rt::NoteFailure("reading", built.path(), read ? "NEW changed after it was verified" : error);
        return Failed(engine::kPatchNewCorrupted);
    }
    rt::SetBinaryMode(stdout);
    // An empty NEW writes nothing (and hands fwrite no buffer at all).
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    return FlushOutput() && written ? kExitOk : kExitOutput;
}

int RunApply(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kApplyCommand, argc, argv, &args)) return kExitUsage;
    Verbosity verbosity;
    if (!ReadVerbosity(kApplyCommand, args, &verbosity)) return kExitUsage;
    if (args.operands.size() != 3) return UsageError(&kApplyCommand, "apply expects PATCH, OLD and NEW");
    const char* patchOperand = args.operands[0];
    const char* oldPath = args.operands[1];
    const char* newPath = args.operands[2];
    const bool toStdout = IsStandardStream(newPath);
    if (IsStandardStream(oldPath)) return UsageError(&kApplyCommand, "OLD can't be standard input");
    if ((!IsStreamedInput(patchOperand) && !RefuseSpecialInput(kApplyCommand, "PATCH", patchOperand)) ||
        !RefuseSpecialInput(kApplyCommand, "OLD", oldPath))
        return kExitUsage;

    OutputPath output;
    if (!toStdout) {
        // Creating NEW empties it; the engine only guards OLD that way.
        if (!IsStandardStream(patchOperand) &&
            (std::strcmp(newPath, patchOperand) == 0 || rt::SameExistingFile(newPath, patchOperand)))
            return UsageError(&kApplyCommand, "NEW names the patch file itself");
        if (!ResolveOutput(kApplyCommand, "NEW", newPath, &output)) return kExitUsage;
    }

    rt::Temporary spooled;
    if (IsStreamedInput(patchOperand) && !SpoolInput(patchOperand, &spooled)) return kExitFailure;
    Run run{spooled.empty() ? patchOperand : spooled.path().c_str(), oldPath, verbosity};
    run.headerRead = engine::ReadPatchHeader(run.patchPath, &run.header);
    rt::ClearFailure();

    if (toStdout) return ApplyToStandardOutput(run);

    // Where the engine would not write NEW (it is OLD, or already the patched
    // file), the engine itself is asked, so its results keep their order.
    const bool alreadyPatched =
        output.exists && run.headerRead && engine::FileCrc32(output.written.c_str()) == run.header.newCrc;
    if (NamesOld(newPath, oldPath) || alreadyPatched) {
        const engine::PatchResult result = engine::ApplyPatch(run.patchPath, oldPath, newPath);
        return result == engine::kPatchOk ? kExitOk : Failed(result);
    }
    if (output.exists && !args.Has(kForceOption.name)) return RefuseExisting(kApplyCommand, "NEW", output);

    // NEW is built under a name of its own beside the file it becomes, and
    // takes that file's name only once verified: an existing NEW stays as it
    // was on any failure, and no file but ours is ever removed.
    rt::Temporary built = rt::Temporary::FileBeside(output.written.c_str(), ".tavisto-");
    if (built.empty()) {
        rt::NoteFailure("creating", output.written, rt::SystemReason());
        return Failed(engine::kPatchCantCreateNew);
    }
    if (verbosity == Verbosity::kVerbose) Step("building NEW as " + built.path());
    const engine::PatchResult result = ApplyTo(run, built.path().c_str());
    if (result != engine::kPatchOk) return Failed(result);
    // A replaced NEW keeps its own access; a new one takes OLD's mode.
    if (output.exists)
        (void)rt::KeepAccess(output.written.c_str(), built.path().c_str());
    else
        (void)rt::TakeModeOf(oldPath, built.path().c_str());
    const std::string temporary = built.path();
    if (!rt::ReplaceFileAtomically(built.path().c_str(), output.written.c_str())) {
        rt::NoteFailure("replacing", output.written, rt::SystemReason());
        return Failed(engine::kPatchCantCreateNew);
    }
    built.Keep();
    if (verbosity == Verbosity::kVerbose) Step("renamed " + temporary + " to " + output.written);
    return kExitOk;
}

constexpr Option kApplyOptions[] = {
    kForceOption.Saying("replace an existing NEW (a NEW that already is the patched file still gives 11)"),
    kQuietOption.Saying("no progress bar"),
    kVerboseOption.Saying("say where NEW is built and when it takes its name"),
};

}  // namespace

const Command kApplyCommand = {
    "apply",
    "PATCH OLD NEW [options]",
    "build NEW from OLD as the MDF patch file PATCH says",
    "Applies the MDF patch file PATCH to OLD and writes the result to NEW, which\n"
    "receives the times recorded in the patch and is verified against the\n"
    "patch's checksum. OLD and PATCH are only read. NEW is built under a\n"
    "temporary name beside it and takes its name only once verified, so a\n"
    "failed apply leaves no NEW and an existing one as it was. NEW must be a\n"
    "regular file or nothing yet; a symbolic link is followed and stays a link.\n"
    "A new NEW gets OLD's permission bits less the umask, as cp gives them (an\n"
    "executable OLD gives an executable NEW); a replaced one keeps its own.\n"
    "PATCH '-' reads the patch from standard input, and a FIFO (as a shell's\n"
    "<(command) gives) is read the same way; NEW '-' writes NEW to\n"
    "standard output once it is verified (it then gets no times). A progress\n"
    "bar is shown on standard error when it is a terminal. On failure the\n"
    "reason is printed on standard error as 'tavisto: <reason>', followed by\n"
    "a line with the operation, the path and the system's reason where there\n"
    "is one.\n",
    kApplyOptions,
    "  0   NEW built and verified\n"
    "  1   Out of memory!\n"
    "  2   Can't open MDF file!\n"
    "  3   Invalid MDF file!\n"
    "  4   MDF file version mismatch!\n"
    "  6   Incorrect OLD file! (OLD is not the file the patch applies to; the\n"
    "      next line gives its CRC-32, and says when OLD already is NEW)\n"
    "  7   Can't open OLD file! (missing, a folder, or not readable)\n"
    "  8   Can't create NEW file! (also when the verified NEW can't take its\n"
    "      name)\n"
    "  9   General failure: NEW file corrupted!\n"
    "  10  OLD and NEW can't be the same file!\n"
    "  11  NEW file was already patched!\n"
    "  12  Wrong password! (password-protected patches are not supported)\n"
    "  64  usage error, also when NEW names the patch file itself, is no\n"
    "      regular file, or exists without --force, and when PATCH or OLD is\n"
    "      a FIFO, a device or a socket\n"
    "  70  internal error: the engine gave a result it does not document\n"
    "  74  standard output could not be written\n",
    RunApply,
};

}  // namespace tavisto::cli
