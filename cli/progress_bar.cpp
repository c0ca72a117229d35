#include "progress_bar.h"

#include <algorithm>

#include "patch_engine.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tavisto::cli {

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

void TextProgressBar::SetPercent(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (!visible_ || percent == shown_) return;
    constexpr int kWidth = 40;
    char bar[kWidth + 1];
    const int filled = percent * kWidth / 100;
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[kWidth] = '\0';
    std::fprintf(out_, "\r[%s] %3d%%", bar, percent);
    std::fflush(out_);
    shown_ = percent;
}

void TextProgressBar::Finish() {
    if (!visible_ || shown_ < 0) return;
    std::fputc('\n', out_);
    std::fflush(out_);
    shown_ = -1;
}

namespace {

// The engine's callback takes no context, and one build runs at a time.
struct {
    TextProgressBar* bar = nullptr;
    std::uint32_t operationCount = 0;
    std::uint32_t period = 1;
    std::uint32_t calls = 0;
} g_progress;

}  // namespace

std::int16_t EngineProgress::PeriodFor(std::uint32_t operationCount) {
    constexpr std::uint32_t kUpdates = 100;
    const std::uint32_t period = operationCount / kUpdates + (operationCount % kUpdates != 0 ? 1 : 0);
    return static_cast<std::int16_t>(std::clamp<std::uint32_t>(period, 1, INT16_MAX));
}

EngineProgress::EngineProgress(TextProgressBar& bar, std::uint32_t operationCount) {
    const std::int16_t period = PeriodFor(operationCount);
    g_progress.bar = &bar;
    g_progress.operationCount = operationCount;
    g_progress.period = static_cast<std::uint32_t>(period);
    g_progress.calls = 0;
    SetProgressCallback(&EngineProgress::OnProgress, period);
}

EngineProgress::~EngineProgress() {
    SetProgressCallback(nullptr, 100);
    g_progress.bar = nullptr;
}

void EngineProgress::OnProgress() {
    if (g_progress.bar == nullptr || g_progress.operationCount == 0) return;
    // Called before operations 0, p, 2p, ...: this many are done.
    const std::uint64_t done = std::uint64_t{g_progress.calls} * g_progress.period;
    ++g_progress.calls;
    g_progress.bar->SetPercent(static_cast<int>(std::min<std::uint64_t>(done * 100 / g_progress.operationCount, 100)));
}

}  // namespace tavisto::cli
