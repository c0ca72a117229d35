// The engine's progress calls of one apply, counted by an object: callers
// that show progress turn the count into a position without a global.
#pragma once

#include <cstdint>
#include <functional>

namespace tavisto::engine {

class ProgressCalls {
public:
    // Told at each of the engine's calls its number, from 0, and how many
    // calls the apply makes in all.
    using Handler = std::function<void(std::uint32_t call, std::uint32_t callsDue)>;

    // Registers with the engine (SetProgressCallback, with this object as the
    // context) for an apply of `operationCount` operations at `period` (1 to
    // 32767), until destroyed; then the engine has no callback again.
    ProgressCalls(std::uint32_t operationCount, std::int16_t period, Handler handler);
    ~ProgressCalls();
    ProgressCalls(const ProgressCalls&) = delete;
    ProgressCalls& operator=(const ProgressCalls&) = delete;

    // The calls an apply of that many operations makes at that period.
    static std::uint32_t CallsDue(std::uint32_t operationCount, std::int16_t period);

private:
    static void OnCall(void* context);

    Handler handler_;
    std::uint32_t calls_ = 0;
    std::uint32_t callsDue_;
};

}  // namespace tavisto::engine
