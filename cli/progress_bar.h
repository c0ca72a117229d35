// A one-line text progress bar, and its binding to the engine's callback.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tavisto::cli {

// True when the stream is a terminal; a bar is only drawn there, so output
// that goes to files and pipes stays clean.
bool IsTerminal(std::FILE* stream);

class TextProgressBar {
public:
    // Draws on `out` only when `visible`; otherwise every call does nothing.
    TextProgressBar(std::FILE* out, bool visible) : out_(out), visible_(visible) {}
    ~TextProgressBar() { Finish(); }
    TextProgressBar(const TextProgressBar&) = delete;
    TextProgressBar& operator=(const TextProgressBar&) = delete;

    // 0 to 100; redraws only when the shown value changes.
    void SetPercent(int percent);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void Finish();

private:
    std::FILE* out_;
    bool visible_;
    int shown_ = -1;
};

// Feeds a bar from the engine's progress callback for the lifetime of the
// object: about a hundred updates over `operationCount` operations.
class EngineProgress {
public:
    EngineProgress(TextProgressBar& bar, std::uint32_t operationCount);
    ~EngineProgress();
    EngineProgress(const EngineProgress&) = delete;
    EngineProgress& operator=(const EngineProgress&) = delete;

    // The period handed to the engine for `operationCount` operations.
    static std::int16_t PeriodFor(std::uint32_t operationCount);

private:
    static void OnProgress();
};

}  // namespace tavisto::cli
