#include "window_progress.h"

#include "progress_api.h"

namespace tavisto::ui {

void WindowProgress::Open() { ProgressOpen(parent_); }
void WindowProgress::Close() { ProgressClose(); }
void WindowProgress::SetTitle(const char* text) { ProgressSetTitle(text); }
void WindowProgress::SetText(const char* text) { ProgressSetText(text); }
void WindowProgress::Show(int* cancelFlag) { ProgressShow(cancelFlag); }
void WindowProgress::Hide() { ProgressHide(); }
void WindowProgress::Pump() { ProgressPump(); }
void WindowProgress::SetRange(std::int32_t low, std::int32_t high) { ProgressSetRange(low, high); }
void WindowProgress::SetPos(std::int32_t position) { ProgressSetPos(position); }

}  // namespace tavisto::ui
