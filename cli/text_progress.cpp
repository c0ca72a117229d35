#include "text_progress.h"

namespace tavisto::cli {

TextInstallProgress::~TextInstallProgress() {
    Close();
    End(false);
}

void TextInstallProgress::Open() {
    if (line_) return;  // a nested open keeps the line that is there
    line_ = std::make_unique<TextProgressBar>(out_, drawn_);
    visible_ = false;
    percent_ = 0;
    low_ = high_ = 0;
    ownCancelFlag_ = 0;
    cancelFlag_ = &ownCancelFlag_;
}

void TextInstallProgress::Close() {
    if (!line_) return;
    EndLine();
    line_.reset();
}

void TextInstallProgress::SetText(const char* text) {
    if (!line_) return;
    line_->SetLabel(text != nullptr ? text : "");
    if (visible_) line_->Draw(percent_);
}

void TextInstallProgress::Show(int* cancelFlag) {
    if (!line_) return;
    if (cancelFlag != nullptr) cancelFlag_ = cancelFlag;
    *cancelFlag_ = 0;
    visible_ = true;
    line_->Draw(percent_);
}

void TextInstallProgress::Hide() {
    if (!line_ || !visible_) return;
    EndLine();
    visible_ = false;
}

void TextInstallProgress::SetRange(std::int32_t low, std::int32_t high) {
    if (!line_) return;
    low_ = low;
    high_ = high;
    SetPos(low);
}

void TextInstallProgress::SetPos(std::int32_t position) {
    if (!line_) return;
    const int percent = install::ProgressPercent(position, low_, high_);
    if (percent == percent_) return;
    percent_ = percent;
    if (visible_) line_->Draw(percent_);
}

// What follows the line starts on a line of its own; while the end is held,
// the line waits for End.
void TextInstallProgress::EndLine() {
    if (holdEnd_ && visible_) {
        held_ = std::move(line_);
        heldPercent_ = percent_;
        // Still open, but its place on the screen is the held line's.
        line_ = std::make_unique<TextProgressBar>(out_, false);
        return;
    }
    line_->Finish();
}

void TextInstallProgress::End(bool completed) {
    holdEnd_ = false;
    if (!held_) return;
    if (completed && heldPercent_ != 100) held_->Draw(100);
    held_.reset();  // its line end
}

}  // namespace tavisto::cli
