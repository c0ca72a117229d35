// Putting the verified NEW in the target's place, and removing the install's
// temporary files: across volumes, and with patience for a program (a virus
// scanner, an indexer) that holds a fresh file open for a moment.
#pragma once

#include <functional>
#include <string>

#include "install_progress.h"
#include "runtime/runtime.h"

// Runs `step` again while it fails with kInUse, for about two seconds, the
// progress window pumped between tries. The step's own result; `fault` (when
// given) gets the last try's reason.
bool RetryWhileInUse(InstallProgress& progress, const std::function<bool(tavisto::runtime::FileFault*)>& step,
                     tavisto::runtime::FileFault* fault = nullptr);

// Deletes one of the install's temporary files, waiting as above.
bool DeleteTemporary(InstallProgress& progress, const std::string& path);

// Puts NEW, verified at `temporary`, in the place of `target` in one step.
// When the two are on different volumes, NEW is first copied beside the
// target, flushed, checked against the checksum that `patch` records and given
// the recorded times. On return no temporary file is left, whatever happened;
// on false the target is as it was.
bool ReplaceTarget(InstallProgress& progress, const std::string& temporary, const std::string& target,
                   const std::string& patch);
