#include "install_procedure.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "file_exists.h"
#include "patch_engine.h"
#include "progress_calls.h"
#include "replace_target.h"
#include "runtime/runtime.h"

namespace rt = tavisto::runtime;

namespace tavisto::install {

namespace {

// A request without progress shows none.
class NoProgress final : public InstallProgress {
public:
    void Open() override {}
    void Close() override {}
    void SetTitle(const char*) override {}
    void SetText(const char*) override {}
    void Show(int*) override {}
    void Hide() override {}
    void Pump() override {}
    void SetRange(std::int32_t, std::int32_t) override {}
    void SetPos(std::int32_t) override {}
};

// The progress window pumps messages, so a second Install can arrive while a
// run is still building NEW into the temporary file.
bool g_running = false;

struct RunningMark {
    RunningMark() { g_running = true; }
    ~RunningMark() { g_running = false; }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;
};

// The progress window for as long as this lives: opened with the request's
// title and text on the range 0 to 10, and on every way out hidden before it
// is closed, so the window that was active before it (the one the result's
// message belongs to) comes back on top.
class ShownProgress {
public:
    ShownProgress(InstallProgress& progress, const InstallRequest& request) : progress_(progress) {
        progress_.Open();
        progress_.SetTitle(request.progressTitle.c_str());
        progress_.SetText(request.progressText.c_str());
        progress_.Show(&cancelFlag_);
        progress_.SetRange(0, 10);
    }
    ~ShownProgress() {
        progress_.Hide();
        progress_.Close();
    }
    ShownProgress(const ShownProgress&) = delete;
    ShownProgress& operator=(const ShownProgress&) = delete;

private:
    InstallProgress& progress_;
    int cancelFlag_ = 0;  // bound for the window's sake; an install runs to its end
};


// True when the patch file at `path` makes a NEW of that CRC-32 (its header's newCrc).
bool MakesCrc(const std::string& path, std::uint32_t crc) {
    mdf::MdfHeader h;
    return engine::ReadPatchHeader(path.c_str(), &h) && h.newCrc == crc;
}

// A side file to copy: one that is there, to a place that is not itself
// (program folder and target folder may be one).
struct SideFileCopy {
    std::string from, to;
};

std::vector<SideFileCopy> SideFileCopies(const InstallRequest& request) {
    std::vector<SideFileCopy> copies;
    for (const char* name : kSideFileNames) {
        SideFileCopy copy{request.programFolder + name, request.targetFolder + name};
        if (FileExists(copy.from.c_str()) && !rt::SameFile(copy.from.c_str(), copy.to.c_str()))
            copies.push_back(std::move(copy));
    }
    return copies;
}

// Where a side file goes, checked before anything is changed: a copy that
// fails after the target was replaced could no longer be undone.
bool SideFileTakesCopy(const std::string& to) {
    if (rt::KindOf(to.c_str()) == rt::PathKind::kFolder) {
        rt::NoteFailure("copying to", to, "a folder is in its place");
        return false;
    }
    if (const char* why = rt::CopyRefusal(rt::FileAttributes(to.c_str()))) {
        rt::NoteFailure("copying to", to, std::string("it is ") + why + ", so it can't be replaced");
        return false;
    }
    if (!rt::CanWriteFile(to.c_str())) {
        rt::NoteFailure("copying to", to, rt::SystemReason());
        return false;
    }
    return true;
}

// What the user knows a program by: its description and its executable.
std::string NameOf(const rt::ProgramInUse& program) {
    if (program.name.empty() && program.image.empty()) return "process " + std::to_string(program.processId);
    if (program.name.empty() || rt::EqualsIgnoreCase(program.name.c_str(), program.image.c_str()))
        return program.image;
    if (program.image.empty()) return program.name;
    return program.name + " (" + program.image + ")";
}

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// The programs that use any of the files, each once, asked before anything
// is changed: a running product can't be replaced, and its side files may be
// open in another program. The first file found in use is noted as the cause.
std::vector<rt::ProgramInUse> ProgramsUsingAny(const std::vector<std::string>& files) {
    std::vector<rt::ProgramInUse> found;
    std::string noted;
    for (const std::string& file : files) {
        for (const rt::ProgramInUse& program : rt::ProgramsUsing({file})) {
            if (noted.empty()) noted = file;
            const bool known = std::any_of(found.begin(), found.end(), [&](const rt::ProgramInUse& p) {
                return p.processId == program.processId;
            });
            if (!known) found.push_back(program);
        }
    }
    if (!found.empty()) {
        std::vector<std::string> names;
        for (const rt::ProgramInUse& program : found)
            names.push_back(NameOf(program) + " (process " + std::to_string(program.processId) + ")");
        rt::NoteFailure("replacing", noted, "in use by " + Listed(names));
    }
    return found;
}

// After a file was refused: kInstallInUse with the programs now known to use
// it, kInstallFileInUse when it is held open by one no one can name, else
// false (a refusal of another kind).
bool HeldByAnother(const std::string& file, InstallReport& found, InstallResult* result) {
    found.programs = ProgramsUsingAny({file});
    if (!found.programs.empty()) {
        *result = kInstallInUse;
        return true;
    }
    if (!rt::IsHeldOpen(file.c_str())) return false;
    found.fileInUse = file;
    *result = kInstallFileInUse;
    return true;
}

}  // namespace

std::string OutcomeText(const std::string& text, const InstallReport& report) {
    const std::size_t at = text.find("%s");
    if (at == std::string::npos) return text;
    std::string detail = report.fileInUse;
    if (!report.programs.empty()) {
        std::vector<std::string> names;
        for (const rt::ProgramInUse& program : report.programs) names.push_back(NameOf(program));
        detail = Listed(names);
    }
    return text.substr(0, at) + detail + text.substr(at + 2);
}

std::int16_t InstallProgressPeriod(std::uint32_t operationCount) {
    const std::uint32_t period = operationCount / 10 + 1;
    return static_cast<std::int16_t>(std::min<std::uint32_t>(period, INT16_MAX));
}

void InstallProgressCallback(InstallProgress& progress, std::uint32_t call, std::uint32_t callsDue) {
    progress.Pump();
    // Above 10 calls (a period held down to the engine's bound) positions are
    // scaled, so the bar doesn't sit full early.
    std::uint64_t position = call;
    if (callsDue > 10) position = position * 10 / callsDue;
    progress.SetPos(static_cast<std::int32_t>(position));
}

std::string OwnProgramFolder() {
    const std::string module = rt::OwnModulePath();
    return module.empty() ? std::string() : rt::SplitPath(module.c_str()).Folder();
}

// Where NEW is built: beside the file the target names (its links followed),
// so in that file's folder, with that folder's permissions, and on its volume.
std::string TemporaryBeside(const std::string& target) {
    return rt::SplitPath(rt::FollowLinks(target.c_str()).c_str()).Folder() + kTemporaryName;
}

InstallResult RunInstallProcedure(const InstallRequest& request, InstallReport* report) {
    if (g_running) return kInstallFailed;  // touches nothing of the run in progress
    NoProgress noProgress;
    InstallProgress& progress = request.progress != nullptr ? *request.progress : noProgress;
    const RunningMark running;
    InstallReport unused;
    InstallReport& found = report != nullptr ? *report : unused;
    found = {};
    rt::ClearFailure();
    const auto step = [&request](const std::string& text) {
        if (request.onStep) request.onStep(text);
    };

    const std::string& target = request.targetPath;
    if (!FileExists(target.c_str())) {
        rt::NoteFailure("finding", target, "no file or folder is there");
        return kInstallNoTarget;
    }

    const std::string firstPatch = request.programFolder + kFirstPatchName;
    const std::string secondPatch = request.programFolder + kSecondPatchName;
    engine::PatchInfo firstInfo{}, secondInfo{};
    // The reader notes why a patch can't be opened; what it found wrong is said here.
    const auto usable = [&found](const std::string& path, engine::PatchInfo* info) {
        const std::int16_t read = engine::ReadPatchInfo(path.c_str(), info);
        if (read == engine::kInfoNotMdf)
            rt::NoteFailure("reading", path, engine::PatchResultText(engine::kPatchInvalidMdf));
        if (read == engine::kInfoVersionMismatch)
            rt::NoteFailure("reading", path, engine::PatchResultText(engine::kPatchVersionMismatch));
        if (read >= engine::kInfoRead && found.ownerName.empty()) found.ownerName = info->ownerName;
        return read >= engine::kInfoRead;
    };
    if (!usable(firstPatch, &firstInfo)) return kInstallNoPatch;
    if (!usable(secondPatch, &secondInfo)) return kInstallNoPatch;

    // One install at a time: the temporary file is made and held before the
    // target is read, so a second install finds it held and changes nothing,
    // and one that starts after the first has finished finds the full build.
    // A target that is itself the temporary file is never taken for a
    // left-over: it is refused below.
    const std::string real = rt::FollowLinks(target.c_str());
    const std::string temporary = TemporaryBeside(target);
    const bool temporaryIsTarget = rt::SameFile(temporary.c_str(), target.c_str());
    rt::HeldFile held;
    bool removedLeftOver = false;
    rt::HoldResult hold = rt::HoldResult::kFailed;
    if (!temporaryIsTarget) {
        hold = rt::HoldNewFile(temporary.c_str(), &held, &removedLeftOver);
        if (hold == rt::HoldResult::kHeldByAnother) {
            rt::NoteFailure("building", temporary, "another install is running on this target");
            return kInstallAnotherRunning;
        }
        if (hold == rt::HoldResult::kFailed) rt::NoteFailure("creating", temporary, rt::SystemReason());
    }

    const std::uint32_t targetCrc = engine::FileCrc32(target.c_str());
    found.targetCrc = targetCrc;
    found.targetCrcKnown = true;
    const std::string* patch;
    const engine::PatchInfo* info;
    if (targetCrc == firstInfo.oldCrc) {
        patch = &firstPatch;
        info = &firstInfo;
    } else if (targetCrc == secondInfo.oldCrc) {
        patch = &secondPatch;
        info = &secondInfo;
    } else {
        rt::ClearFailure();
        found.alreadyFull = MakesCrc(firstPatch, targetCrc) || MakesCrc(secondPatch, targetCrc);
        const std::string why = "the target's CRC-32 " + engine::Crc32Text(targetCrc) +
                                " is neither patch's oldCrc (" + engine::Crc32Text(firstInfo.oldCrc) + ", " +
                                engine::Crc32Text(secondInfo.oldCrc) + ")" +
                                (found.alreadyFull ? "; it is a patch's newCrc" : "");
        step(why);
        rt::NoteFailure("checking", target,
                        rt::KindOf(target.c_str()) == rt::PathKind::kFolder ? "it is a folder, not the executable"
                                                                           : why.substr(std::string("the target's ").size()));
        return kInstallWrongTarget;
    }
    found.patchPath = *patch;
    step("chose " + *patch + ": its oldCrc " + engine::Crc32Text(info->oldCrc) + " is the target's CRC-32");

    // Nothing is built while a program uses the target or a side file's
    // destination: the customer closes it first.
    // The side files are taken stock of once: what is checked is what is copied.
    const std::vector<SideFileCopy> copies = SideFileCopies(request);
    std::vector<std::string> replaced = {target};
    for (const SideFileCopy& copy : copies) replaced.push_back(copy.to);
    found.programs = ProgramsUsingAny(replaced);
    if (!found.programs.empty()) return kInstallInUse;

    // The steps the progress window shows. A refusal that a program's hold
    // may explain names its file, which is looked into once the window is gone.
    std::string refused;
    const InstallResult shownResult = [&]() -> InstallResult {
        const ShownProgress shown(progress, request);
        const engine::ProgressCalls calls(info->operationCount, InstallProgressPeriod(info->operationCount),
                                          [&progress](std::uint32_t call, std::uint32_t callsDue) {
                                              InstallProgressCallback(progress, call, callsDue);
                                          });

        // A target that is itself the temporary file would be emptied by the
        // apply and then deleted as its left-over.
        if (temporaryIsTarget) {
            rt::NoteFailure("building", temporary, "it is the target itself");
            return kInstallFailed;
        }

        for (const SideFileCopy& copy : copies) {
            if (!SideFileTakesCopy(copy.to)) {
                held.Close();
                refused = copy.to;
                return kInstallFailed;
            }
        }

        if (hold != rt::HoldResult::kHeld) return kInstallFailed;  // the failure to make it was noted above
        // Only an install makes this name, so one that was there was left by
        // an interrupted run; a finished one would have made the engine say
        // "already patched" and cost the user a failed install.
        if (removedLeftOver) step("removed " + temporary + ", left by an earlier install");

        step("building " + temporary);
        const engine::PatchResult applied =
            engine::ApplyPatchInto(patch->c_str(), target.c_str(), temporary.c_str(), held.get());
        if (applied != engine::kPatchOk) {
            if (rt::LastFailure().empty()) rt::NoteFailure("building", temporary, engine::PatchResultText(applied));
            DiscardTemporary(progress, held);
            return kInstallFailed;
        }
        rt::ClearFailure();

        // The product keeps its permissions (and, for root, its owner).
        if (!rt::KeepAccess(target.c_str(), held))
            step("could not give " + temporary + " the target's permissions: " + rt::SystemReason());

        // The target stays as it was unless NEW has taken its place; until
        // then nothing else is changed, so a failed run can simply be
        // repeated. A link stays a link: NEW takes the place of the file it
        // leads to.
        step("replacing " + real);
        rt::FileFault fault = rt::FileFault::kNone;
        if (!ReplaceTarget(progress, held, real, &fault)) {
            if (fault == rt::FileFault::kInUse) refused = real;
            return kInstallFailed;
        }

        bool copied = true;
        for (const SideFileCopy& copy : copies) {
            step("copying " + copy.from + " to " + copy.to);
            if (!rt::CopyFileTo(copy.from.c_str(), copy.to.c_str()) && copied) {
                rt::NoteFailure("copying to", copy.to, rt::SystemReason());
                copied = false;
            }
        }
        return copied ? kInstallOk : kInstallFailed;
    }();

    if (!refused.empty()) {
        InstallResult inUse = kInstallFailed;
        return HeldByAnother(refused, found, &inUse) ? inUse : kInstallFailed;
    }
    // A side file that failed its copy after the check is a failure all the
    // same; the patches stay for the next try.
    if (shownResult != kInstallOk) return shownResult;
    if (request.keepPatches) {
        step("keeping the patch files");
        return kInstallOk;
    }
    for (const std::string& patch : {firstPatch, secondPatch}) {
        if (rt::RemoveFile(patch.c_str())) {
            step("deleted " + patch);
            continue;
        }
        const std::string reason = patch + ": " + rt::SystemReason();
        step("can't delete " + reason);
        if (!found.patchesRemain) {
            found.patchesRemain = true;
            found.patchesRemainReason = reason;
        }
    }
    return kInstallOk;
}

}  // namespace tavisto::install
