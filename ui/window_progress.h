// The install's progress as Setup.exe shows it: the progress window over the
// dialog, through the nine functions of the progress API.
#pragma once

#include "install_progress.h"

class CWnd;

namespace tavisto::ui {

class WindowProgress : public install::InstallProgress {
public:
    // The window opens over `parent` (the main dialog).
    explicit WindowProgress(CWnd* parent) : parent_(parent) {}

    void Open() override;
    void Close() override;
    void SetTitle(const char* text) override;
    void SetText(const char* text) override;
    void Show(int* cancelFlag) override;
    void Hide() override;
    void Pump() override;
    void SetRange(std::int32_t low, std::int32_t high) override;
    void SetPos(std::int32_t position) override;

private:
    CWnd* parent_;
};

}  // namespace tavisto::ui
