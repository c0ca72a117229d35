// `make` on files: read OLD and NEW, make, then prove the patch while it is
// written beside PATCH, and give it that name only once both passed.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "maker_internal.h"
#include "mdf_format.h"
#include "runtime/runtime.h"

namespace rt = tavisto::runtime;

namespace tavisto::maker {

namespace {

// Compares NEW as the check decodes it with the NEW the patch was made from,
// telling `compared` how far it came for another thread's progress.
class CompareSink : public detail::BlockSink {
public:
    CompareSink(ByteView expected, std::atomic<std::uint64_t>* compared)
        : expected_(expected), compared_(compared) {}
    void Block(const std::uint8_t* bytes, std::size_t size) override {
        if (!equal_) return;
        if (offset_ + size > expected_.size() || std::memcmp(expected_.data() + offset_, bytes, size) != 0) {
            equal_ = false;
            return;
        }
        offset_ += size;
        compared_->store(offset_, std::memory_order_relaxed);
    }
    bool Matches() const { return equal_ && offset_ == expected_.size(); }

private:
    ByteView expected_;
    std::atomic<std::uint64_t>* compared_;
    std::uint64_t offset_ = 0;
    bool equal_ = true;
};

// Guards the narrowing casts in MakePatchFile: 2147483647 passes, 2147483648 does not.
bool FitsTime(std::int64_t t) {
    return t >= std::numeric_limits<std::int32_t>::min() && t <= std::numeric_limits<std::int32_t>::max();
}

// Files move in pieces of this size, so progress can be told as they go.
constexpr std::size_t kPiece = 16u << 20;

// Writes the file the caller made and puts it on the disk, telling `written`
// the bytes as they go; the reason of the first failing call is kept,
// before a later call can change it.
bool WriteFile(const char* path, ByteView bytes, std::string* error, const std::function<void(std::uint64_t)>& written) {
    rt::File f = rt::OpenWrite(path);
    if (!f) {
        *error = std::string("can't create ") + path + ": " + rt::StreamReason();
        return false;
    }
    std::string reason;
    for (std::size_t at = 0; at < bytes.size() && reason.empty(); at += kPiece) {
        const std::size_t n = std::min(kPiece, bytes.size() - at);
        if (std::fwrite(bytes.data() + at, 1, n, f.get()) != n) reason = rt::StreamReason();
        written(at + n);
    }
    if (!rt::FlushToDisk(f.get()) && reason.empty()) reason = rt::StreamReason();
    if (!f.Close() && reason.empty()) reason = rt::StreamReason();
    if (!reason.empty()) {
        *error = std::string("can't write ") + path + ": " + reason;
        return false;
    }
    return true;
}

// The file holds exactly these bytes; read back in parts side by side,
// each through a small window, so the check costs no second copy of the
// patch. `read` is told the bytes once all are compared.
bool ReadsBackAs(const char* path, ByteView bytes, const std::function<void(std::uint64_t)>& read) {
    const rt::File f = rt::OpenRead(path);
    if (!f || rt::SizeOf(f.get()) != static_cast<std::int64_t>(bytes.size())) return false;
    constexpr std::size_t kWindow = 256u << 10;
    const std::size_t parts = std::min<std::size_t>(detail::kMaxThreads, bytes.size() / (4u << 20) + 1);
    std::atomic<bool> same{true};
    detail::RunEach(parts, [&](std::size_t p) {
        const std::size_t end = bytes.size() * (p + 1) / parts;
        Bytes window(std::min(kWindow, end - bytes.size() * p / parts));
        for (std::size_t at = bytes.size() * p / parts; at < end && same.load(std::memory_order_relaxed);) {
            const std::size_t n = std::min(window.size(), end - at);
            if (rt::ReadAt(f.get(), at, window.data(), n) != n || std::memcmp(window.data(), bytes.data() + at, n) != 0)
                same = false;
            at += n;
        }
    });
    if (same) read(bytes.size());
    return same;
}

}  // namespace

bool NamesAnInput(const char* oldPath, const char* newPath, const char* patchPath) {
    return rt::SameFile(patchPath, oldPath) || rt::SameFile(patchPath, newPath);
}

namespace {

// The whole make on one scale, so the bar moves with the time the work
// takes rather than with the encoder alone: reading OLD and NEW counts their
// bytes, the encoding (its trials and the patch's writing) six units per
// byte of NEW, proving and writing PATCH two more, shared between the proof
// (NEW's bytes) and writing, syncing and reading back PATCH (its bytes
// each). Measured on 256 MiB pairs, these shares follow the time within a
// few per cent where the encoder's own pace is steady.
class MakeScale {
public:
    MakeScale(const MakeProgress& progress, std::uint64_t oldSize, std::uint64_t newSize)
        : progress_(progress), read_(oldSize + newSize), encode_(6 * newSize + 1), finish_(2 * newSize + 1) {
        Report(0);
    }
    void Read(std::uint64_t bytes) { Report(std::min(bytes, read_)); }
    void Encoded(std::uint64_t done, std::uint64_t total) {
        // The encoder's part ends a tenth short: the patch is written after it.
        if (total != 0) Report(read_ + Share(encode_ - encode_ / 10, done, total));
    }
    void Made(std::uint64_t patchSize) {
        Report(read_ + encode_);
        proof_ = finish_ * newSize() / (newSize() + 3 * patchSize + 1);
        patchSize_ = patchSize;
    }
    // The proof (NEW's bytes proved) and, beside it, writing, syncing and
    // reading back PATCH (stage 0 to 2, bytes of each): each share only
    // grows, so their sum does.
    void Finishing(std::uint64_t proved, int stage, std::uint64_t bytes) {
        const std::uint64_t rest = finish_ - proof_;
        const std::uint64_t of = 3 * patchSize_ + 1;
        Report(read_ + encode_ + Share(proof_, proved, newSize()) +
               Share(rest, stage * patchSize_ + std::min(bytes, patchSize_), of));
    }
    void Done() { Report(read_ + encode_ + finish_); }

private:
    std::uint64_t newSize() const { return (finish_ - 1) / 2; }
    static std::uint64_t Share(std::uint64_t units, std::uint64_t done, std::uint64_t total) {
        return static_cast<std::uint64_t>(static_cast<double>(units) * static_cast<double>(std::min(done, total)) /
                                          static_cast<double>(total));
    }
    void Report(std::uint64_t done) {
        if (!progress_ || done < done_) return;
        done_ = done;
        progress_(done, read_ + encode_ + finish_);
    }
    const MakeProgress& progress_;
    std::uint64_t read_, encode_, finish_;
    std::uint64_t proof_ = 0, patchSize_ = 0, done_ = 0;
};

// A file's size without reading it; -1 when it can't be told.
std::int64_t SizeOfFile(const char* path) {
    const rt::File f = rt::OpenRead(path);
    return f ? rt::SizeOf(f.get()) : -1;
}

// Reads OLD and NEW side by side, a thread each, telling `read` the bytes
// of both read so far, on the calling thread only. OLD's failure is told
// before NEW's, as when one was read after the other.
bool ReadBoth(const char* oldPath, const char* newPath, Bytes* oldData, Bytes* newData, std::string* error,
              const std::function<void(std::uint64_t)>& read) {
    struct Reading {
        const char* path;
        Bytes* out;
        std::string error;
        std::uint64_t bytes = 0;
        bool ok = false, done = false;
    };
    Reading files[2] = {{oldPath, oldData, {}}, {newPath, newData, {}}};
    std::mutex lock;
    std::condition_variable moved;
    std::vector<std::uint64_t> sums;  // the bytes of both after each piece, not yet told
    auto readOne = [&](Reading& f) {
        bool ok = false;
        auto finished = [&] {
            const std::lock_guard<std::mutex> hold(lock);
            f.ok = ok;
            f.done = true;
            moved.notify_one();
        };
        try {
            ok = rt::ReadWholeFile(f.path, f.out, &f.error, [&](std::uint64_t bytes) {
                const std::lock_guard<std::mutex> hold(lock);
                f.bytes = bytes;
                sums.push_back(files[0].bytes + files[1].bytes);
                moved.notify_one();
            });
        } catch (...) {
            finished();
            throw;
        }
        finished();
    };
    detail::Beside readingOld([&] { readOne(files[0]); });
    detail::Beside readingNew([&] { readOne(files[1]); });
    // Each piece is told, even when both files' came at once.
    for (std::unique_lock<std::mutex> hold(lock);;) {
        if (!sums.empty()) {
            std::vector<std::uint64_t> tell;
            tell.swap(sums);
            hold.unlock();
            for (const std::uint64_t bytes : tell) read(bytes);
            hold.lock();
            continue;  // more may have come meanwhile
        }
        if (files[0].done && files[1].done) break;
        moved.wait(hold);
    }
    readingOld.Wait();
    readingNew.Wait();
    for (const Reading& f : files) {
        if (!f.ok) {
            *error = f.error;
            return false;
        }
    }
    return true;
}

}  // namespace

namespace detail {

bool ProveAndWrite(ByteView patch, ByteView oldData, ByteView newData, const char* patchPath, std::string* error,
                   std::string* temporaryPath, const FinishProgress& progress) {
    // The proof needs no disk and the write little processor: each runs
    // while the other waits.
    std::atomic<std::uint64_t> proved{0};
    std::string proofError;  // empty when the patch reproduces NEW
    detail::Beside proof([&] {
        CompareSink compare(newData, &proved);
        const CheckReport check = CheckPatchInto(patch, &oldData, &compare);
        if (!check.sound() || !compare.Matches()) {
            proofError = "internal error: the patch does not reproduce NEW exactly";
            if (!check.problems.empty())
                proofError += " (" + check.problems[0].rule + ": " + check.problems[0].message + ")";
            proofError += "; nothing was written";
        }
    });

    rt::Temporary tmp = rt::Temporary::FileBeside(patchPath, ".tmp-");
    std::string writeError;
    auto tell = [&](int stage, std::uint64_t bytes) {
        progress(proved.load(std::memory_order_relaxed), stage, bytes);
    };
    if (tmp.empty()) {
        writeError = std::string("can't create a file beside ") + patchPath + ": " + rt::SystemReason();
    } else if (WriteFile(tmp.path().c_str(), patch, &writeError, [&](std::uint64_t bytes) { tell(0, bytes); })) {
        tell(1, patch.size());
        // What reached the disk is what was proved.
        if (!ReadsBackAs(tmp.path().c_str(), patch, [&](std::uint64_t bytes) { tell(2, bytes); }))
            writeError = "the patch written to " + tmp.path() + " does not read back as written; nothing was written";
    }

    // The proof's word comes first, as it would had it run first.
    proof.Wait();
    if (!proofError.empty() || !writeError.empty()) {
        *error = !proofError.empty() ? proofError : writeError;
        return false;
    }
    progress(newData.size(), 2, patch.size());
    if (!rt::ReplaceFileAtomically(tmp.path().c_str(), patchPath)) {
        *error = std::string("can't rename ") + tmp.path() + " to " + patchPath + ": " + rt::SystemReason();
        return false;
    }
    *temporaryPath = tmp.path();
    tmp.Keep();
    return true;
}

}  // namespace detail

MakeResult MakePatchFile(const char* oldPath, const char* newPath, const char* patchPath,
                         const MakeOptions& options, const MakeProgress& progress) {
    MakeResult r;
    auto usage = [&r](std::string message) {
        r.usageError = true;
        r.error = std::move(message);
        return r;
    };
    if (std::string error; !BlockSizeFits(options.blockSize, &error) || !FieldsFit(options.fields, &error))
        return usage(error);
    if (NamesAnInput(oldPath, newPath, patchPath)) return usage("PATCH must not be OLD or NEW");

    // The times first: reading a file can move its access time.
    PatchFields fields = options.fields;
    const char* timesPath = options.timesFrom.empty() ? newPath : options.timesFrom.c_str();
    rt::FileTimes times;
    if (!rt::GetFileTimes(timesPath, &times)) {
        const std::string reason = rt::SystemReason();
        r.error = std::string(rt::PathExists(timesPath) ? "can't read the times of " : "can't open ") + timesPath +
                  ": " + reason;
        return r;
    }
    if (!FitsTime(times.accessTime) || !FitsTime(times.modifyTime)) {
        r.error = std::string("the times of ") + timesPath + " lie outside what MDF can hold (1901 to 2038)";
        return r;
    }
    fields.accessTime = static_cast<std::int32_t>(times.accessTime);
    fields.modifyTime = static_cast<std::int32_t>(times.modifyTime);

    // A NEW the format can't describe is refused before anything is read.
    const std::int64_t newSize = SizeOfFile(newPath);
    if (newSize >= 0 && static_cast<std::uint64_t>(newSize) > kMaxNewSize) {
        r.error = std::string("NEW ") + newPath + " is " + std::to_string(newSize) +
                  " bytes; an MDF patch describes at most " + std::to_string(kMaxNewSize) + " (nothing was read)";
        return r;
    }
    const std::int64_t oldSize = SizeOfFile(oldPath);
    MakeScale scale(progress, oldSize > 0 ? static_cast<std::uint64_t>(oldSize) : 0,
                    newSize > 0 ? static_cast<std::uint64_t>(newSize) : 0);

    Bytes oldData, newData;
    if (!ReadBoth(oldPath, newPath, &oldData, &newData, &r.error, [&](std::uint64_t bytes) { scale.Read(bytes); }))
        return r;

    MadePatch made;
    try {
        made = MakePatch(oldData, newData, fields, options.blockSize,
                           [&](std::uint64_t done, std::uint64_t total) { scale.Encoded(done, total); });
    } catch (const std::bad_alloc&) {
        r.error = "not enough memory to build the patch";
        return r;
    }
    if (!made.ok) {
        r.error = made.error;
        return r;
    }

    scale.Made(made.patch.size());
    if (!detail::ProveAndWrite(made.patch, oldData, newData, patchPath, &r.error, &r.temporaryPath,
                               [&](std::uint64_t proved, int stage, std::uint64_t bytes) {
                                   scale.Finishing(proved, stage, bytes);
                               }))
        return r;
    scale.Done();
    r.ok = true;
    r.patchSize = made.patch.size();
    r.oldSize = oldData.size();
    r.newSize = newData.size();
    r.stats = made.stats;
    return r;
}

}  // namespace tavisto::maker
