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

// While held, closing the line leaves it without its line end, for
// EndTextProgress to finish once the caller knows the outcome: at 100 % after
// a success (the install's own positions stop short of the end), as it
// stands otherwise.
void HoldTextProgressEnd(bool hold);
void EndTextProgress(bool completed);

}  // namespace tavisto::cli
