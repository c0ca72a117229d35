// tavisto install [--target PATH] [options]
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "crc32.h"
#include "files.h"
#include "header_text.h"
#include "install_procedure.h"
#include "installed_folder.h"
#include "json.h"
#include "runtime/runtime.h"
#include "text_progress.h"

namespace tavisto::cli {
namespace {

namespace rt = tavisto::runtime;

// One object per run, whatever the outcome, for scripts that upgrade fleets:
// what was not found is null.
void PrintJson(install::InstallResult result, int exitCode, const std::string& message,
               const install::InstallRequest& request, const install::InstallReport& report) {
    const rt::Failure& cause = rt::LastFailure();
    const std::string causeJson = cause.empty() || result == install::kInstallOk
                                      ? std::string("null")
                                      : JsonObject()
                                            .String("operation", cause.operation)
                                            .String("path", cause.path)
                                            .String("reason", cause.reason)
                                            .Text();
    JsonObject json;
    json.Number("schema", 1)
        .Number("result", result)
        .Number("exitCode", exitCode)
        .String("message", message)
        .String("target", request.targetPath)
        .String("programFolder", request.programFolder)
        .MaybeString("patch", report.patchPath.empty() ? std::nullopt : std::optional<std::string>(report.patchPath))
        .MaybeString("targetCrc",
                     report.targetCrcKnown ? std::optional<std::string>(engine::Crc32Text(report.targetCrc))
                                           : std::nullopt)
        .Bool("alreadyFull", report.alreadyFull)
        .Bool("patchesRemain", report.patchesRemain)
        .Raw("cause", causeJson);
    std::printf("%s\n", json.Text().c_str());
}

constexpr Option kTargetOption{"--target", {}, "PATH",
                               "the installed executable to upgrade; default on Windows: the product in the folder "
                               "of its App Paths entry (required on Linux)"};
constexpr Option kTargetFolderOption{"--target-folder", {}, "DIR",
                                     "where the side files go; default: the folder of PATH"};
constexpr Option kFromOption{"--from", {}, "DIR",
                             "the folder of the patch files and the side files; default: the folder of the tavisto "
                             "program"};
constexpr Option kKeepPatchesOption{"--keep-patches", {}, {},
                                    "leave the patch files in the program folder, so one folder serves many machines"};
constexpr Option kInstallOptions[] = {
    kTargetOption,
    kTargetFolderOption,
    kFromOption,
    kKeepPatchesOption,
    kJsonOption.Saying(
        "print one JSON object (UTF-8) on standard output instead of the message, whatever the outcome: \"schema\" "
        "(1), \"result\" (the installer's result), \"exitCode\", \"message\", \"target\", \"programFolder\", "
        "\"patch\" (the one applied, or null), \"targetCrc\" (8 hex digits, or null), \"alreadyFull\", "
        "\"patchesRemain\" (true or false) and \"cause\" (null, or {\"operation\", \"path\", \"reason\"}); "
        "failures are still told on standard error"),
    kQuietOption.Saying("no progress bar, nothing on standard output"),
    kVerboseOption.Saying(
        "each step on standard error: the patch chosen and by which CRC-32, the temporary file, each side file"),
};

int RunInstall(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kInstallCommand, argc, argv, &args)) return kExitUsage;
    if (!args.operands.empty()) return UsageError(&kInstallCommand, "install takes no operands");
    Verbosity verbosity;
    if (!ReadVerbosity(kInstallCommand, args, &verbosity)) return kExitUsage;
    // An empty value would quietly mean the current folder.
    for (const Option& o : {kTargetOption, kTargetFolderOption, kFromOption})
        if (const auto value = args.Value(o.name); value && value->empty())
            return UsageError(&kInstallCommand, std::string(o.name) + " needs a value");
    const auto targetFolder = args.Value(kTargetFolderOption.name);
    const auto from = args.Value(kFromOption.name);
    std::string target;
    if (const auto given = args.Value(kTargetOption.name)) {
        target = std::string(*given);
    } else if (std::string folder; install::FindInstalledFolder(&folder)) {
        // Where Setup.exe's path field would point: the product in the folder
        // its App Paths entry names.
        target = folder + install::kProductName;
    } else {
        if (!rt::HasRegistry()) return UsageError(&kInstallCommand, "install needs --target PATH");
        return UsageError(&kInstallCommand, std::string("there is no App Paths entry for ") +
                                                install::kProductName +
                                                " in the registry to take the target from; give --target PATH");
    }
    if (!RefuseSpecialInput(kInstallCommand, "--target", target.c_str())) return kExitUsage;

    install::InstallRequest request;
    request.targetPath = target;
    request.targetFolder = targetFolder ? rt::AsFolder(*targetFolder) : rt::SplitPath(request.targetPath.c_str()).Folder();
    request.programFolder = from ? rt::AsFolder(*from) : install::OwnProgramFolder();
    if (request.programFolder.empty()) {
        Fail("can't tell the folder of the tavisto program; name the patch files' folder with --from DIR");
        return install::OutcomeOf(install::kInstallNoPatch).exitCode;
    }
    request.progressTitle = install::kProgressTitle;
    request.progressText = install::kProgressText;
    request.keepPatches = args.Has(kKeepPatchesOption.name);
    if (verbosity == Verbosity::kVerbose) request.onStep = [](const std::string& text) { Step(text); };
    TextInstallProgress progress(stderr, verbosity != Verbosity::kQuiet && rt::IsTerminal(stderr));
    progress.HoldEnd();
    request.progress = &progress;

    install::InstallReport report;
    const install::InstallResult result = install::RunInstallProcedure(request, &report);
    progress.End(result == install::kInstallOk);
    const bool json = args.Has(kJsonOption.name);
    // Standard output: the JSON object, or else the message of a success.
    const bool saySuccess = !json && verbosity != Verbosity::kQuiet;
    if (result == install::kInstallWrongTarget && report.alreadyFull) {
        if (json) PrintJson(result, install::kAlreadyFullExitCode, install::kAlreadyFullMessage, request, report);
        if (saySuccess) std::printf("%s\n", install::kAlreadyFullMessage);
        return install::kAlreadyFullExitCode;
    }
    const install::InstallOutcome& outcome = install::OutcomeOf(result);
    if (outcome.result != result) return kExitInternal;
    // The vendor the patches name is the one to contact.
    const std::string message =
        install::OutcomeText(install::MessageForVendor(outcome.message, HeaderTextLine(report.ownerName)), report);
    if (json) PrintJson(result, outcome.exitCode, message, request, report);
    if (result == install::kInstallOk) {
        if (saySuccess) std::printf("%s\n", message.c_str());
        // The upgrade stands (exit 0); the folder may be served again by mistake.
        if (report.patchesRemain)
            std::fprintf(stderr, "tavisto: warning: the patch files remain in the program folder (can't delete %s)\n",
                         report.patchesRemainReason.c_str());
    } else {
        Fail(message);
        PrintCause();
    }
    return install::ExitCodeOf(result, report.alreadyFull);
}

// What leads to each result here, written after the first line of its
// message from the results table.
constexpr struct {
    install::InstallResult result;
    const char* when;
} kResultCauses[] = {
    {install::kInstallOk,
     "also when the patch files can't be deleted, as from a read-only folder: a warning then says they remain"},
    {install::kInstallNoPatch, "a patch file is missing or unusable, or the program's own folder can't be told"},
    {install::kInstallWrongTarget, "PATH fits neither patch"},
    {install::kInstallFailed,
     "building NEW, replacing PATH or copying a side file failed, or a side file's destination can't be written"},
    {install::kInstallNoTarget, "nothing at PATH, also when the folder of the App Paths entry holds no product"},
    {install::kInstallInUse,
     "a running program uses PATH or a side file's destination, found before anything is built, or holds PATH "
     "past the replacement's retries; nothing was changed. Windows only: on Linux a running program does not "
     "keep its files from being replaced"},
    {install::kInstallAnotherRunning, "another install holds the __sfw.exe beside PATH; nothing was changed"},
};

// The lines under "Exit codes:", in the order of their codes.
std::string ExitCodeLines() {
    std::vector<std::pair<int, std::string>> codes;
    for (const auto& cause : kResultCauses) {
        const install::InstallOutcome& outcome = install::OutcomeOf(cause.result);
        const std::string_view message(outcome.message);
        codes.emplace_back(outcome.exitCode,
                           std::string(message.substr(0, message.find('\n'))) + " (" + cause.when + ")");
    }
    codes.emplace_back(install::kAlreadyFullExitCode, std::string(install::kAlreadyFullMessage) +
                                                 " (PATH is what a patch makes: its CRC-32 is the patch's newCrc)");
    codes.emplace_back(kExitUsage, "usage error, also when PATH is a FIFO, a device or a socket, or without --target "
                                   "when there is no App Paths entry");
    codes.emplace_back(kExitOutput, "standard output could not be written (after the upgrade was done)");
    std::stable_sort(codes.begin(), codes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string lines;
    constexpr std::size_t kColumn = 6;  // "  64  "
    for (const auto& [code, text] : codes) {
        std::string head = "  " + std::to_string(code);
        head.resize(kColumn, ' ');
        const std::vector<std::string> wrapped = WrapWords(text, kColumn, kColumn, kHelpWidth);
        lines += head + wrapped[0] + "\n";
        for (std::size_t i = 1; i < wrapped.size(); ++i) lines += wrapped[i] + "\n";
    }
    return lines;
}

const std::string kExitCodeLines = ExitCodeLines();

}  // namespace

const Command kInstallCommand = {
    "install",
    "[--target PATH] [options]",
    "upgrade an installed executable as Setup.exe does, without a window",
    "Upgrades the installed product executable PATH to the full build, as the\n"
    "installer's Install button does, for silent upgrades. Of the patch files\n"
    "\"oldpatch.mdf\" and \"newpatch.mdf\" in the program folder (both must be\n"
    "usable) the one made for PATH is applied, oldpatch.mdf first. Without\n"
    "--target, on Windows, PATH is the product in the folder its App Paths\n"
    "entry names (HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App\n"
    "Paths\\vorlane.exe, value Path), as Setup.exe fills in its path field;\n"
    "with no entry it is a usage error. On Linux --target is required. On\n"
    "Windows, nothing is built while a running program uses PATH or a side\n"
    "file's destination: the programs are named and the exit code is 6.\n"
    "Before anything is changed, the destination of every side file that will\n"
    "be copied is checked (no folder in its place, not locked, on Windows not\n"
    "read-only, hidden or a system file, a folder that takes files). NEW is\n"
    "built as \"__sfw.exe\" beside the file PATH names (a symbolic link is\n"
    "followed, and stays a link), made anew and held, so that a second\n"
    "install on the same target exits 8 and changes nothing; one left there\n"
    "by an interrupted install is removed first. Verified, NEW takes the\n"
    "place of that file in one step, so PATH is never missing; on Linux it\n"
    "keeps the file's permissions and, run as root, its owner and group. Then\n"
    "the side files notes.doc, names.lst, default.map and charset.map that\n"
    "the program folder holds are copied to the target folder, replacing\n"
    "those there, and both patch files are deleted (kept with\n"
    "--keep-patches). On any failure before PATH is replaced, PATH, the side\n"
    "files and the patch files stay as they were, and the temporary file is\n"
    "deleted. A progress bar is shown on standard error when it is a\n"
    "terminal. The installer's message for the result is printed: on standard\n"
    "output after a success, on standard error as 'tavisto: <message>'\n"
    "otherwise, followed by a line with the operation that failed, its path\n"
    "and the reason (the folder searched for a missing patch file, the\n"
    "target's CRC-32, that it is a folder, or for 6 the programs that use it\n"
    "and their process ids). Where the patches name their vendor (ownerName,\n"
    "as make --owner writes it), the messages ask the user to contact that\n"
    "vendor in place of Zandrel Ltd.\n",
    kInstallOptions,
    kExitCodeLines.c_str(),
    RunInstall,
};

}  // namespace tavisto::cli
