// The install's progress as one line of text, for the tavisto tool: the
// message, a bar and the percentage, redrawn in place where it is drawn (a
// terminal); nothing at all otherwise, so pipes and logs stay clean.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "install_progress.h"
#include "progress_bar.h"

namespace tavisto::cli {

// A line of text has no caption and no messages to pump. Without an open
// line every call but Open does nothing.
class TextInstallProgress : public install::InstallProgress {
public:
    // Where the line goes and whether it is drawn there.
    TextInstallProgress(std::FILE* out, bool drawn) : out_(out), drawn_(drawn) {}
    ~TextInstallProgress() override;
    TextInstallProgress(const TextInstallProgress&) = delete;
    TextInstallProgress& operator=(const TextInstallProgress&) = delete;

    void Open() override;
    void Close() override;
    void SetTitle(const char*) override {}
    void SetText(const char* text) override;
    void Show(int* cancelFlag) override;
    void Hide() override;
    void Pump() override {}
    void SetRange(std::int32_t low, std::int32_t high) override;
    void SetPos(std::int32_t position) override;

    // While held, closing the line leaves it without its line end, for End
    // to finish once the caller knows the outcome: at 100 % after a success
    // (the install's own positions stop short of the end), as it stands
    // otherwise.
    void HoldEnd() { holdEnd_ = true; }
    void End(bool completed);

private:
    void EndLine();

    std::FILE* out_;
    bool drawn_;
    bool holdEnd_ = false;
    // The open line; none until Open and after Close.
    std::unique_ptr<TextProgressBar> line_;
    bool visible_ = false;
    int percent_ = 0;
    std::int32_t low_ = 0, high_ = 0;  // an empty range until one is set: 0 %
    int ownCancelFlag_ = 0;
    int* cancelFlag_ = &ownCancelFlag_;
    // A line whose end waits for End, and the percentage it shows.
    std::unique_ptr<TextProgressBar> held_;
    int heldPercent_ = 0;
};

}  // namespace tavisto::cli
