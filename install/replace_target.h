// Putting the verified NEW in the target's place, and removing the install's
// temporary file, with patience for a program (a virus scanner, an indexer)
// that holds a fresh file open for a moment.
#pragma once

#include <functional>
#include <string>

#include "install_progress.h"
#include "runtime/runtime.h"

namespace tavisto::install {

// Runs `step` again while it fails with kInUse, for about two seconds, the
// progress window pumped between tries. The step's own result; `fault` (when
// given) gets the last try's reason.
bool RetryWhileInUse(InstallProgress& progress, const std::function<bool(tavisto::runtime::FileFault*)>& step,
                     tavisto::runtime::FileFault* fault = nullptr);

// Removes the install's held temporary file, waiting as above, and lets go
// of it. False when it is still there.
bool DiscardTemporary(InstallProgress& progress, tavisto::runtime::HeldFile& temporary);

// Puts NEW, verified in the held `temporary` beside the target (so on its
// volume), in the place of `target` in one step, waiting as above. On return
// the temporary is let go of and no longer there, whatever happened; on false
// the target is as it was, the failure is noted (runtime.h's LastFailure) and
// `fault` (when given) says why the replacement was refused.
bool ReplaceTarget(InstallProgress& progress, tavisto::runtime::HeldFile& temporary, const std::string& target,
                   tavisto::runtime::FileFault* fault = nullptr);

}  // namespace tavisto::install
