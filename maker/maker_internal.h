// Maker internals shared by its own sources and reached by its tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "maker.h"

namespace tavisto::maker::detail {

// One operation per NEW block; SeekOld targets in block order.
struct Plan {
    std::uint16_t blockSize = 0;
    std::vector<std::uint8_t> codes;
    std::vector<std::uint32_t> seekTargets;
    std::uint64_t costBits = 0;  // control bits + 8 x data bytes, as the encoder counted
};

// Finds the operations by a dynamic programme over OLD positions at one of
// the block sizes given (each 1 to 256). Of several, trials choose: each
// encodes a sample of NEW (all of it below 256 KiB, else 32 spread slices),
// first for every second size and the largest, then for the two beside the
// best; the smallest estimated patch wins, the smaller size on a tie. NEW is
// then encoded whole at that size alone.
//
// Ways the choice saves time that leave its plan as it is; tests turn them
// off to compare.
struct ChoiceOptions {
    // The final encode of the likeliest size, and its neighbours' trials,
    // begun beside the last trials.
    bool workAhead = true;
    bool cutTrials = true;  // trials that can no longer win stop
};
// What the choice did, for those tests.
struct ChoiceLog {
    bool encodedAhead = false;  // the plan is the one begun beside the trials
    unsigned trialsCut = 0;     // trials that came to more than the best before them
};
Plan ChoosePlan(ByteView oldData, ByteView newData, std::span<const unsigned> blockSizes,
                const MakeProgress& progress = {}, const ChoiceOptions& options = {}, ChoiceLog* log = nullptr);

// OLD's and NEW's CRC-32s, when a caller has them already.
struct InputCrcs {
    std::uint32_t oldCrc = 0, newCrc = 0;
};

// The MDF file for a plan; stats receive the operation counts and sizes.
// Without crcs, OLD's and NEW's are computed here.
Bytes WritePatch(ByteView oldData, ByteView newData, const Plan& plan, const PatchFields& fields,
                 EncodeStats* stats, const InputCrcs* crcs = nullptr);

// The high bit of each byte of v set where that byte is not zero, the
// other bits clear: adding 0x7F to a byte's low seven bits carries into its
// high bit unless they are all zero.
inline std::uint64_t NonZeroByteMarks(std::uint64_t v) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    return (((v & kLow7) + kLow7) | v) & ~kLow7;
}

// Receives NEW block by block as a check decodes the patch against OLD.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    virtual void Block(const std::uint8_t* bytes, std::size_t size) = 0;
};

CheckReport CheckPatchInto(ByteView patch, const ByteView* oldData, BlockSink* sink);

// How far ProveAndWrite has come: NEW's bytes proved so far and PATCH's
// bytes written (stage 0), put on the disk (1) and read back (2). Called on
// the caller's thread only.
using FinishProgress = std::function<void(std::uint64_t proved, int stage, std::uint64_t bytes)>;

// Proves that `patch` turns OLD into NEW exactly while it is written to a
// new file beside patchPath, put on the disk and read back, and gives it
// that name only when both passed. False with the reason in error (the
// proof's when it failed, as though it had run first); a failure leaves no
// file behind and patchPath as it was.
bool ProveAndWrite(ByteView patch, ByteView oldData, ByteView newData, const char* patchPath, std::string* error,
                   std::string* temporaryPath, const FinishProgress& progress);

// Runs work(k) for every k below count on up to kMaxThreads threads, the
// calling one among them; an exception of any is thrown here afterwards.
constexpr unsigned kMaxThreads = 8;

template <typename Work>
void RunEach(std::size_t count, Work work) {
    std::atomic<std::size_t> next{0};
    std::mutex failedLock;
    std::exception_ptr failed;
    auto run = [&] {
        try {
            for (std::size_t k; (k = next.fetch_add(1)) < count;) work(k);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failedLock);
            if (!failed) failed = std::current_exception();
            next = count;
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min<std::size_t>({count, cores, kMaxThreads}) - (count > 0 ? 1 : 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // the calling thread does the rest
        }
    }
    run();
    for (std::thread& t : threads) t.join();
    if (failed) std::rethrow_exception(failed);
}

// Runs work on a thread of its own while the caller goes on, or at once on
// the calling thread when none can be started. Wait() joins it and throws
// what the work threw; the destructor joins it and throws nothing.
class Beside {
public:
    template <typename Work>
    explicit Beside(Work work) {
        auto run = [this, work]() mutable {
            try {
                work();
            } catch (...) {
                failed_ = std::current_exception();
            }
        };
        try {
            thread_ = std::thread(run);
        } catch (const std::system_error&) {
            run();
        }
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    ~Beside() {
        if (thread_.joinable()) thread_.join();
    }
    void Wait() {
        if (thread_.joinable()) thread_.join();
        if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
    }

private:
    std::thread thread_;
    std::exception_ptr failed_;
};

}  // namespace tavisto::maker::detail
