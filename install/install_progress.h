// How an install shows its progress: the steps of the progress window, in the
// order the install procedure takes them. Setup.exe's adapter hands them to
// the progress window, the tavisto tool draws a line of text, and a request
// without one shows nothing.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tavisto::install {

class InstallProgress {
public:
    virtual ~InstallProgress() = default;

    // Opens the window, hidden. Only a run re-entered from Pump finds one open.
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void SetTitle(const char* text) = 0;
    virtual void SetText(const char* text) = 0;
    // Binds the cancel-request flag (an empty pointer keeps the earlier
    // binding), clears it and shows the window.
    virtual void Show(int* cancelFlag) = 0;
    virtual void Hide() = 0;
    // Dispatches every pending message of the thread; never waits.
    virtual void Pump() = 0;
    virtual void SetRange(std::int32_t low, std::int32_t high) = 0;
    virtual void SetPos(std::int32_t position) = 0;
};

// The percentage a position shows on a range: 0 for an empty range, else
// (position - low) * 100 / (high - low) truncated towards zero, clamped to
// 0..100. In 64 bits, so a wide range or a far position can't overflow.
inline int ProgressPercent(std::int32_t position, std::int32_t low, std::int32_t high) {
    if (low == high) return 0;
    const std::int64_t percent = (std::int64_t{position} - low) * 100 / (std::int64_t{high} - low);
    return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100));
}

}  // namespace tavisto::install
