// The progress API as one line of text, for the tavisto tool: the message, a
// bar and the percentage, redrawn in place on standard error when that is a
// terminal; nothing at all otherwise, so pipes and logs stay clean.
#pragma once

#include <cstdio>

#include "progress_api.h"

namespace tavisto::cli {

// Where the line goes and whether it is drawn; standard error, when it is a
// terminal, until this is called. Takes effect with the next ProgressOpen.
void SetTextProgressOutput(std::FILE* out, bool drawn);

}  // namespace tavisto::cli
