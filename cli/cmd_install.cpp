// tavisto install --target PATH [--target-folder DIR] [--from DIR]
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "install_procedure.h"
#include "runtime.h"

namespace tavisto::cli {
namespace {

namespace rt = tavisto::runtime;

// The installer's own texts for its results.
constexpr const char kDone[] = "Installation of the full version is complete!";
constexpr const char kTargetMissing[] = "Original executable file cannot be located!";
constexpr const char kPatchUnusable[] =
    "Updating file cannot be found or is corrupt.\nContact Zandrel Ltd. for assistance";
constexpr const char kWrongVersion[] =
    "Original executable file was modified or is of wrong version.\nContact Zandrel Ltd. for assistance";
constexpr const char kConvertFailed[] =
    "Error occured while converting an executable file to the full version.\nContact Zandrel Ltd. for assistance";

constexpr int kExitNoTarget = 4;

// A folder as the procedure joins names to it: ending in a separator.
std::string AsFolder(std::string_view dir) {
    std::string folder(dir);
#ifdef _WIN32
    const bool ends = folder.back() == '\\' || folder.back() == '/';
    if (!ends) folder += '\\';
#else
    if (folder.back() != '/') folder += '/';
#endif
    return folder;
}

int RunInstall(int argc, char** argv) {
    std::optional<std::string> target, targetFolder, from;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') return UsageError(&kInstallCommand, "install takes no operands");
        ValueOption option;
        if (!ReadValueOption(kInstallCommand, argc, argv, &i, {"--target", "--target-folder", "--from"}, &option))
            return kExitUsage;
        std::optional<std::string>* const slots[] = {&target, &targetFolder, &from};
        std::optional<std::string>* slot = slots[option.index];
        const std::string name(option.name);
        if (slot->has_value()) return UsageError(&kInstallCommand, name + " is given twice");
        // An empty value would quietly mean the current folder.
        if (option.value.empty()) return UsageError(&kInstallCommand, name + " needs a value");
        *slot = std::string(option.value);
    }
    if (!target) return UsageError(&kInstallCommand, "install needs --target PATH");

    InstallRequest request;
    request.targetPath = *target;
    request.targetFolder = targetFolder ? AsFolder(*targetFolder) : rt::SplitPath(target->c_str()).Folder();
    request.programFolder = from ? AsFolder(*from) : OwnProgramFolder();
    if (request.programFolder.empty()) {
        Fail("can't tell the folder of the tavisto program; name the patch files' folder with --from DIR");
        return kInstallNoPatch;
    }
    request.progressTitle = "Tavisto Installer";
    request.progressText = "Installing...";

    switch (RunInstallProcedure(request)) {
        case kInstallOk:
            std::printf("%s\n", kDone);
            return kExitOk;
        case kInstallNoTarget:
            Fail(kTargetMissing);
            return kExitNoTarget;
        case kInstallNoPatch:
            Fail(kPatchUnusable);
            return kInstallNoPatch;
        case kInstallWrongTarget:
            Fail(kWrongVersion);
            return kInstallWrongTarget;
        case kInstallFailed:
            Fail(kConvertFailed);
            return kInstallFailed;
    }
    return kExitInternal;
}

}  // namespace

const Command kInstallCommand = {
    "install",
    "--target PATH [options]",
    "upgrade an installed executable as Setup.exe does, without a window",
    "Upgrades the installed product executable PATH to the full build, as the\n"
    "installer's Install button does, for silent upgrades. Of the patch files\n"
    "\"oldpatch.mdf\" and \"newpatch.mdf\" in the program folder (both must be\n"
    "usable) the one made for PATH is applied, oldpatch.mdf first; NEW is built\n"
    "as \"__sfw.exe\" in the target folder and verified, then takes the place of\n"
    "PATH in one step, so PATH is never missing. Then the side files notes.doc,\n"
    "names.lst, default.map and charset.map that the program folder holds are\n"
    "copied to the target folder, replacing those there, and both patch files\n"
    "are deleted. On any failure PATH, the side files and the patch files stay\n"
    "as they were, and a temporary file the build left is deleted. A progress\n"
    "bar is shown on standard error when it is a terminal. The installer's\n"
    "message for the result is printed: on standard output after a success, on\n"
    "standard error as 'tavisto: <message>' otherwise.\n"
    "\n"
    "Options:\n"
    "  --target PATH         the installed executable to upgrade (required)\n"
    "  --target-folder DIR   where the temporary file and the side files go;\n"
    "                        default: the folder of PATH\n"
    "  --from DIR            the folder of the patch files and the side files;\n"
    "                        default: the folder of the tavisto program\n"
    "\n"
    "Exit codes:\n"
    "  0   Installation of the full version is complete!\n"
    "  1   Updating file cannot be found or is corrupt. (a patch file is\n"
    "      missing or unusable, or the program's own folder can't be told)\n"
    "  2   Original executable file was modified or is of wrong version.\n"
    "      (PATH fits neither patch)\n"
    "  3   Error occured while converting an executable file to the full\n"
    "      version. (building NEW or replacing PATH failed)\n"
    "  4   Original executable file cannot be located! (nothing at PATH)\n"
    "  64  usage error\n"
    "  74  standard output could not be written (after the upgrade was done)\n",
    RunInstall,
};

}  // namespace tavisto::cli
