#include "replace_target.h"

#include <chrono>

#include "install_procedure.h"
#include "patch_engine.h"

namespace rt = tavisto::runtime;

namespace {

// Long enough for a scanner to finish with a file of a few MiB, short enough
// that a target held for good (the product running) is reported soon.
constexpr auto kPatience = std::chrono::seconds(2);
constexpr unsigned kWaitMs = 50;

// What the patch records of NEW: its checksum and its times.
struct RecordedNew {
    std::uint32_t crc = 0;
    std::int64_t accessTime = 0;
    std::int64_t modifyTime = 0;
};

bool ReadRecordedNew(const std::string& patch, RecordedNew* recorded) {
    MdfHeader h;
    if (!ReadPatchHeader(patch.c_str(), &h)) return false;
    recorded->crc = h.newCrc;
    recorded->accessTime = h.accessTime;
    recorded->modifyTime = h.modifyTime;
    return true;
}

bool Replace(InstallProgress& progress, const std::string& from, const std::string& to, rt::FileFault* fault) {
    return RetryWhileInUse(
        progress, [&](rt::FileFault* f) { return rt::ReplaceFileAtomically(from.c_str(), to.c_str(), f); }, fault);
}

// A rename can't cross volumes, and a copy over the target would leave it
// half written at a crash: NEW is copied to a second temporary file on the
// target's volume, which then takes the target's name in one step.
bool ReplaceAcrossVolumes(InstallProgress& progress, const std::string& temporary, const std::string& target,
                          const std::string& patch) {
    const std::string beside = rt::SplitPath(target.c_str()).Folder() + kTemporaryName;
    if (rt::SameFile(beside.c_str(), target.c_str())) return false;  // the copy would be made over the target
    RecordedNew recorded;
    if (!ReadRecordedNew(patch, &recorded)) return false;

    DeleteTemporary(progress, beside);  // left by a run that was stopped; the copy is made anew
    // Checked before the times are set, as the engine does: reading the copy
    // afterwards would move its access time.
    bool ok = rt::CopyToNewFile(temporary.c_str(), beside.c_str()) && FileCrc32(beside.c_str()) == recorded.crc;
    if (ok) {
        (void)rt::SetFileTimes(beside.c_str(), recorded.accessTime, recorded.modifyTime);
        ok = Replace(progress, beside, target, nullptr);
    }
    if (!ok) DeleteTemporary(progress, beside);
    return ok;
}

}  // namespace

bool RetryWhileInUse(InstallProgress& progress, const std::function<bool(rt::FileFault*)>& step,
                     rt::FileFault* fault) {
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    rt::FileFault why = rt::FileFault::kNone;
    bool done = step(&why);
    while (!done && why == rt::FileFault::kInUse && std::chrono::steady_clock::now() < giveUp) {
        progress.Pump();
        rt::Pause(kWaitMs);
        done = step(&why);
    }
    if (fault != nullptr) *fault = why;
    return done;
}

bool DeleteTemporary(InstallProgress& progress, const std::string& path) {
    return RetryWhileInUse(progress, [&](rt::FileFault* f) { return rt::RemoveFile(path.c_str(), f); });
}

bool ReplaceTarget(InstallProgress& progress, const std::string& temporary, const std::string& target,
                   const std::string& patch) {
    rt::FileFault fault = rt::FileFault::kNone;
    if (Replace(progress, temporary, target, &fault)) return true;
    const bool replaced =
        fault == rt::FileFault::kOtherVolume && ReplaceAcrossVolumes(progress, temporary, target, patch);
    DeleteTemporary(progress, temporary);
    return replaced;
}
