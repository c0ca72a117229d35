#include "progress_calls.h"

#include <utility>

#include "patch_engine.h"

namespace tavisto::engine {

ProgressCalls::ProgressCalls(std::uint32_t operationCount, std::int16_t period, Handler handler)
    : handler_(std::move(handler)), callsDue_(CallsDue(operationCount, period)) {
    SetProgressCallback(&ProgressCalls::OnCall, this, period);
}

ProgressCalls::~ProgressCalls() { SetProgressCallback(nullptr, 100); }

std::uint32_t ProgressCalls::CallsDue(std::uint32_t operationCount, std::int16_t period) {
    // The engine takes a period below 1 as 1.
    const std::uint64_t p = period < 1 ? 1u : static_cast<std::uint64_t>(period);
    return static_cast<std::uint32_t>((std::uint64_t{operationCount} + p - 1) / p);
}

void ProgressCalls::OnCall(void* context) {
    auto* self = static_cast<ProgressCalls*>(context);
    const std::uint32_t call = self->calls_++;
    if (self->handler_) self->handler_(call, self->callsDue_);
}

}  // namespace tavisto::engine
