// The tool's one text progress bar, and its binding to the engine's callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>

#include "progress_calls.h"

namespace tavisto::cli {

// One progress line: "LABEL [####----] NNN%", and on long runs the rate (when
// the total in bytes is known) and the time left. It stays within width - 1
// columns, so the terminal never wraps it: the bar narrows (40 columns at
// most) and goes before the percentage does.
// `leftSeconds`, when not negative, is the time left as the caller
// estimates it; otherwise it follows from the percentage and the time so far.
std::string FormatProgressLine(const std::string& label, int percent, double elapsedSeconds,
                               std::uint64_t totalBytes, int width, double leftSeconds = -1);

// One progress line redrawn in place ("\r"), as wide as the terminal lets it
// be; the time for the rate and the time left counts from construction.
class TextProgressBar {
public:
    // Draws on `out` only when `visible` (the caller has found a terminal
    // there); otherwise every call does nothing.
    TextProgressBar(std::FILE* out, bool visible);
    ~TextProgressBar() { Finish(); }
    TextProgressBar(const TextProgressBar&) = delete;
    TextProgressBar& operator=(const TextProgressBar&) = delete;

    // What the line says before the bar; shown from the next drawing.
    void SetLabel(std::string label) { label_ = std::move(label); }
    // The size of the work in bytes, for the rate.
    void SetBytes(std::uint64_t total) { totalBytes_ = total; }
    // 0 to 100; redraws only when the shown value changes.
    void SetPercent(int percent);
    // Draws the line now at that percentage, whatever was shown.
    void Draw(int percent);
    // Ends the bar's line, so that what follows starts on a line of its own;
    // nothing when nothing is drawn.
    void Finish();

private:
    std::FILE* out_;
    bool visible_;
    int width_;
    int shown_ = -1;
    std::size_t shownLength_ = 0;
    // The time left by the pace of the last few seconds, so a phase that
    // goes faster or slower than the ones before moves the estimate at once.
    double TimeLeft(double elapsed, int percent);

    std::string label_;
    std::uint64_t totalBytes_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::deque<std::pair<double, int>> paces_;  // (seconds, percent) as drawn lately
};

// Feeds a bar from the engine's progress calls for the lifetime of the
// object: about a hundred updates over `operationCount` operations.
class EngineProgress {
public:
    EngineProgress(TextProgressBar& bar, std::uint32_t operationCount);

    // The period handed to the engine for `operationCount` operations.
    static std::int16_t PeriodFor(std::uint32_t operationCount);

private:
    engine::ProgressCalls calls_;
};

}  // namespace tavisto::cli
