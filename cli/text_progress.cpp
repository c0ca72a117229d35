#include "text_progress.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "progress_bar.h"
#include "runtime/runtime.h"

namespace tavisto::cli {
namespace {

struct Output {
    std::FILE* out = nullptr;  // none: standard error, if it is a terminal
    bool drawn = false;
    bool holdEnd = false;
};
Output g_output;

// The one progress "window" of the process.
struct Line {
    bool open = false;
    bool visible = false;
    bool onScreen = false;  // something drawn that the line's end must close
    std::size_t shownLength = 0;
    std::FILE* out = nullptr;
    bool drawn = false;
    std::string text;
    std::int32_t low = 0, high = 0;  // an empty range until one is set: 0 %
    int percent = 0;
    int ownCancelFlag = 0;
    int* cancelFlag = &ownCancelFlag;
    int width = 80;
    std::chrono::steady_clock::time_point shownAt;
};
Line g_line;
Line g_held;  // a line whose end waits for EndTextProgress

void Draw() {
    if (!g_line.visible || !g_line.drawn) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_line.shownAt).count();
    std::string line = FormatProgressLine(g_line.text, g_line.percent, elapsed, 0, g_line.width);
    const std::size_t length = line.size();
    // Blanks over what is left of a longer line drawn before.
    if (length < g_line.shownLength) line.append(g_line.shownLength - length, ' ');
    std::fprintf(g_line.out, "\r%s", line.c_str());
    std::fflush(g_line.out);
    g_line.shownLength = length;
    g_line.onScreen = true;
}

// What follows the bar starts on a line of its own; while the end is held,
// the line waits for EndTextProgress.
void EndLine() {
    if (!g_line.onScreen) return;
    if (g_output.holdEnd) {
        g_held = g_line;
        g_line.onScreen = false;
        g_line.shownLength = 0;
        return;
    }
    std::fputc('\n', g_line.out);
    std::fflush(g_line.out);
    g_line.onScreen = false;
    g_line.shownLength = 0;
}

}  // namespace

void SetTextProgressOutput(std::FILE* out, bool drawn) {
    g_output.out = out;
    g_output.drawn = drawn;
}

void HoldTextProgressEnd(bool hold) { g_output.holdEnd = hold; }

void EndTextProgress(bool completed) {
    g_output.holdEnd = false;
    if (!g_held.onScreen) return;
    if (completed && g_held.percent != 100) {
        const std::size_t shown = g_held.shownLength;
        std::swap(g_line, g_held);
        g_line.percent = 100;
        g_line.visible = true;
        Draw();
        g_line.shownLength = std::max(g_line.shownLength, shown);
        std::swap(g_line, g_held);
    }
    std::fputc('\n', g_held.out);
    std::fflush(g_held.out);
    g_held = {};
}

}  // namespace tavisto::cli

using tavisto::cli::g_line;

void ProgressOpen(CWnd*) {
    if (g_line.open) return;  // a nested open keeps the line that is there
    g_line = {};
    g_line.open = true;
    if (tavisto::cli::g_output.out != nullptr) {
        g_line.out = tavisto::cli::g_output.out;
        g_line.drawn = tavisto::cli::g_output.drawn;
    } else {
        g_line.out = stderr;
        g_line.drawn = tavisto::runtime::IsTerminal(stderr);
    }
    g_line.width = g_line.drawn ? tavisto::runtime::TerminalColumns(g_line.out) : 80;
}

void ProgressClose() {
    if (!g_line.open) return;
    tavisto::cli::EndLine();
    g_line = {};
}

// A line of text has no caption.
void ProgressSetTitle(const char*) {}

void ProgressSetText(const char* text) {
    if (!g_line.open) return;
    g_line.text = text != nullptr ? text : "";
    tavisto::cli::Draw();
}

void ProgressShow(int* cancelFlag) {
    if (!g_line.open) return;
    if (cancelFlag != nullptr) g_line.cancelFlag = cancelFlag;
    *g_line.cancelFlag = 0;
    if (!g_line.visible) g_line.shownAt = std::chrono::steady_clock::now();
    g_line.visible = true;
    tavisto::cli::Draw();
}

void ProgressHide() {
    if (!g_line.open || !g_line.visible) return;
    tavisto::cli::EndLine();
    g_line.visible = false;
}

// A console has no window messages to dispatch.
void ProgressPump() {}

void ProgressSetPos(std::int32_t position) {
    if (!g_line.open) return;
    int percent = 0;
    if (g_line.low != g_line.high) {
        // In 64 bits: a wide range must not overflow on the way.
        const std::int64_t p = (std::int64_t{position} - g_line.low) * 100 / (std::int64_t{g_line.high} - g_line.low);
        percent = static_cast<int>(std::clamp<std::int64_t>(p, 0, 100));
    }
    if (percent == g_line.percent) return;
    g_line.percent = percent;
    tavisto::cli::Draw();
}

void ProgressSetRange(std::int32_t low, std::int32_t high) {
    if (!g_line.open) return;
    g_line.low = low;
    g_line.high = high;
    ProgressSetPos(low);
}
