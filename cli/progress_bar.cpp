#include "progress_bar.h"

#include <algorithm>
#include <cstring>

#include "runtime/runtime.h"

namespace tavisto::cli {

namespace {

// Before this the rate and the time left would be guesses.
constexpr double kLongRunSeconds = 2.0;

std::string RateAndTimeLeft(int percent, double elapsed, std::uint64_t totalBytes, double leftSeconds) {
    if (elapsed < kLongRunSeconds || percent <= 0 || percent >= 100) return {};
    std::string text;
    char part[48];
    if (totalBytes != 0) {
        const double rate = static_cast<double>(totalBytes) * percent / 100.0 / elapsed;
        if (rate >= 1024.0 * 1024.0)
            std::snprintf(part, sizeof part, ", %.1f MiB/s", rate / (1024.0 * 1024.0));
        else
            std::snprintf(part, sizeof part, ", %.0f KiB/s", rate / 1024.0);
        text += part;
    }
    const auto left = static_cast<long long>((leftSeconds >= 0 ? leftSeconds : elapsed * (100 - percent) / percent) + 0.5);
    if (left >= 3600)
        std::snprintf(part, sizeof part, ", %lld:%02lld:%02lld left", left / 3600, left / 60 % 60, left % 60);
    else
        std::snprintf(part, sizeof part, ", %lld:%02lld left", left / 60, left % 60);
    text += part;
    return text;
}

}  // namespace

std::string FormatProgressLine(const std::string& label, int percent, double elapsedSeconds,
                               std::uint64_t totalBytes, int width, double leftSeconds) {
    constexpr int kMaxBar = 40, kMinBar = 5;
    percent = std::clamp(percent, 0, 100);
    const auto room = static_cast<std::size_t>(std::max(width - 1, 1));
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    const std::string extra = RateAndTimeLeft(percent, elapsedSeconds, totalBytes, leftSeconds);
    const std::string prefix = label.empty() ? "" : label + " ";

    // The bar takes what the rest leaves, up to its full width.
    const std::size_t fixed = prefix.size() + 3 + std::strlen(number) + extra.size();
    if (fixed + kMinBar <= room) {
        const int barWidth = static_cast<int>(std::min<std::size_t>(kMaxBar, room - fixed));
        std::string bar(static_cast<std::size_t>(barWidth), '-');
        std::fill_n(bar.begin(), percent * barWidth / 100, '#');
        return prefix + "[" + bar + "] " + number + extra;
    }
    // Too narrow for a bar: the percentage, what else fits, then the label cut.
    std::string line = std::string(number) + (std::strlen(number) + extra.size() <= room ? extra : "");
    if (prefix.size() + line.size() <= room) return prefix + line;
    if (line.size() + 1 < room) return label.substr(0, room - line.size() - 1) + " " + line;
    const std::string bare = std::string(number).substr(std::string(number).find_first_not_of(' '));
    return bare.substr(0, room);
}

TextProgressBar::TextProgressBar(std::FILE* out, bool visible)
    : out_(out), visible_(visible), width_(visible ? tavisto::runtime::TerminalColumns(out) : 80),
      start_(std::chrono::steady_clock::now()) {}

void TextProgressBar::SetPercent(int percent) {
    if (std::clamp(percent, 0, 100) != shown_) Draw(percent);
}

void TextProgressBar::Draw(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (!visible_) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string line = FormatProgressLine(label_, percent, elapsed, totalBytes_, width_, TimeLeft(elapsed, percent));
    const std::size_t length = line.size();
    // Blanks over what is left of a longer line drawn before.
    if (length < shownLength_) line.append(shownLength_ - length, ' ');
    std::fprintf(out_, "\r%s", line.c_str());
    std::fflush(out_);
    shown_ = percent;
    shownLength_ = length;
}

double TextProgressBar::TimeLeft(double elapsed, int percent) {
    constexpr double kPaceSeconds = 4.0;
    if (paces_.empty() || paces_.back().second != percent) paces_.emplace_back(elapsed, percent);
    // The oldest sample still within the pace's span, and always one before it.
    while (paces_.size() > 2 && elapsed - paces_[1].first >= kPaceSeconds) paces_.pop_front();
    const auto [then, from] = paces_.front();
    if (percent <= from || elapsed <= then) return -1;
    return (elapsed - then) * (100 - percent) / (percent - from);
}

void TextProgressBar::Finish() {
    if (!visible_ || shown_ < 0) return;
    std::fputc('\n', out_);
    std::fflush(out_);
    shown_ = -1;
    shownLength_ = 0;
}

std::int16_t EngineProgress::PeriodFor(std::uint32_t operationCount) {
    constexpr std::uint32_t kUpdates = 100;
    const std::uint32_t period = operationCount / kUpdates + (operationCount % kUpdates != 0 ? 1 : 0);
    return static_cast<std::int16_t>(std::clamp<std::uint32_t>(period, 1, INT16_MAX));
}

EngineProgress::EngineProgress(TextProgressBar& bar, std::uint32_t operationCount)
    : calls_(operationCount, PeriodFor(operationCount),
             [&bar, operationCount, period = std::uint64_t(PeriodFor(operationCount))](std::uint32_t call,
                                                                                       std::uint32_t) {
                 if (operationCount == 0) return;  // a header not read gives no count
                 // Called before operations 0, p, 2p, ...: this many are done.
                 const std::uint64_t done = call * period;
                 bar.SetPercent(static_cast<int>(std::min<std::uint64_t>(done * 100 / operationCount, 100)));
             }) {}

}  // namespace tavisto::cli
