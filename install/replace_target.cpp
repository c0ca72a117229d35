#include "replace_target.h"

#include <chrono>

namespace rt = tavisto::runtime;

namespace tavisto::install {

namespace {

// Long enough for a scanner to finish with a file of a few MiB, short enough
// that a target held for good (the product running) is reported soon.
constexpr auto kPatience = std::chrono::seconds(2);
constexpr unsigned kWaitMs = 50;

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

bool DiscardTemporary(InstallProgress& progress, rt::HeldFile& temporary) {
    const bool removed = RetryWhileInUse(progress, [&](rt::FileFault* f) { return temporary.Remove(f); });
    temporary.Close();
    return removed;
}

bool ReplaceTarget(InstallProgress& progress, rt::HeldFile& temporary, const std::string& target,
                   rt::FileFault* fault) {
    rt::FileFault why = rt::FileFault::kNone;
    const bool replaced = RetryWhileInUse(
        progress, [&](rt::FileFault* f) { return rt::ReplaceWithHeldFile(temporary, target.c_str(), f); }, &why);
    if (!replaced) {
        rt::NoteFailure("replacing", target, rt::SystemReason());  // before the removal sets another error
        DiscardTemporary(progress, temporary);
    }
    if (fault != nullptr) *fault = why;
    temporary.Close();
    return replaced;
}

}  // namespace tavisto::install
