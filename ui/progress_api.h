// The progress API: nine free functions over the one progress window of
// Setup.exe. The install procedure reaches them through WindowProgress
// (window_progress.h). Without an open instance, every function but
// ProgressOpen does nothing.
#pragma once

#include <cstdint>

class CWnd;  // the parent window; only the window implementation looks inside

void ProgressOpen(CWnd* parent);
void ProgressClose();
void ProgressSetTitle(const char* text);
void ProgressSetText(const char* text);
// Binds the cancel-request flag (an empty pointer keeps the earlier binding),
// clears it and shows the window.
void ProgressShow(int* cancelFlag);
void ProgressHide();
// Dispatches every pending message of the thread; never waits.
void ProgressPump();
void ProgressSetRange(std::int32_t low, std::int32_t high);
void ProgressSetPos(std::int32_t position);
