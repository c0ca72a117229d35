// The install procedure: choose the patch that fits the installed executable,
// apply it while the progress window shows, put NEW in place of the target,
// copy the side files and delete the patch files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install_progress.h"
#include "install_results.h"
#include "runtime/runtime.h"

namespace tavisto::install {

struct InstallRequest {
    std::string targetPath;     // the product executable
    std::string targetFolder;   // where the temporary file and side files go; ends in a separator or is empty
    std::string programFolder;  // where the patches and side files are; ends in a separator or is empty
    InstallProgress* progress = nullptr;  // none: nothing is shown
    std::string progressTitle;  // "Tavisto Installer" in the dialog
    std::string progressText;   // "Installing..."
    bool keepPatches = false;   // leave the patch files after a success (one folder serving many machines)
    // Told each step as it is taken, in words: the patch chosen and why, the
    // temporary file, each side file. Setup.exe tells no one.
    std::function<void(const std::string&)> onStep;
};

// What a run found besides its result, for a caller that says more.
struct InstallReport {
    // The target fits neither patch because it already is what one of them
    // makes (its CRC-32 is that patch's newCrc). The result stays 2.
    bool alreadyFull = false;
    // The install succeeded but a patch file could not be deleted (a
    // read-only program folder): they remain, and the result stays 0.
    bool patchesRemain = false;
    std::string patchesRemainReason;  // the first deletion's path and the system's reason
    // What was found on the way, for a caller that reports it: the patch
    // chosen (empty when none was), the target's CRC-32 once it was taken,
    // and the ownerName of the first patch that could be read.
    std::string patchPath;
    bool targetCrcKnown = false;
    std::uint32_t targetCrc = 0;
    std::string ownerName;
    // For kInstallInUse, the programs that use the files; for
    // kInstallFileInUse, the file whose replacement was refused.
    std::vector<tavisto::runtime::ProgramInUse> programs;
    std::string fileInUse;
};

// A result's message as it is shown: the text (the outcome's, or the string
// Setup.exe loads for it) with its "%s" replaced by the report's detail, the
// programs' names ("Vorlane (vorlane.exe) and notes.exe") or the file.
std::string OutcomeText(const std::string& text, const InstallReport& report);

// The step that failed, for result 3, is noted as runtime.h's LastFailure:
// its operation, its path and the system's reason (or the engine's text).

// Runs the whole procedure; the caller has brought the request up to date.
// A call made while a run is in progress (from inside the progress window's
// message pump) returns kInstallFailed at once and touches nothing.
InstallResult RunInstallProcedure(const InstallRequest& request, InstallReport* report = nullptr);

// The folder of the running program's executable, ending in a separator: the
// default program folder. Empty when the program's own path can't be told.
std::string OwnProgramFolder();

// What an install does at each of the engine's progress calls (ProgressCalls
// counts them): pumps pending messages and advances the bar by one position
// per call, from 0 (scaled to 0..9 when a bounded period makes more than 10
// calls of the callsDue).
void InstallProgressCallback(InstallProgress& progress, std::uint32_t call, std::uint32_t callsDue);

// The engine's progress period for a patch of that many operations: one tenth
// plus one, bounded by what the engine's 16-bit count can hold.
std::int16_t InstallProgressPeriod(std::uint32_t operationCount);

}  // namespace tavisto::install
