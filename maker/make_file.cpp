// `make` on files: read OLD and NEW, build, prove, then write PATCH safely.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "maker_internal.h"
#include "mdf_format.h"
#include "runtime/runtime.h"

namespace rt = tavisto::runtime;

namespace tavisto::maker {

namespace {

// Compares NEW as the check decodes it with the NEW the patch was made from.
class CompareSink : public detail::BlockSink {
public:
    explicit CompareSink(ByteView expected) : expected_(expected) {}
    void Block(const std::uint8_t* bytes, std::size_t size) override {
        if (!equal_) return;
        if (offset_ + size > expected_.size() || std::memcmp(expected_.data() + offset_, bytes, size) != 0) {
            equal_ = false;
            return;
        }
        offset_ += size;
    }
    bool Matches() const { return equal_ && offset_ == expected_.size(); }

private:
    ByteView expected_;
    std::uint64_t offset_ = 0;
    bool equal_ = true;
};

bool FitsTime(std::int64_t t) {
    return t >= std::numeric_limits<std::int32_t>::min() && t <= std::numeric_limits<std::int32_t>::max();
}

// Writes the file the caller made; the reason of the first failing call is
// kept, before a later call can change it.
bool WriteFile(const char* path, ByteView bytes, std::string* error) {
    rt::File f = rt::OpenWrite(path);
    if (!f) {
        *error = std::string("can't create ") + path + ": " + rt::StreamReason();
        return false;
    }
    std::string reason;
    if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) reason = rt::StreamReason();
    if (std::fflush(f.get()) != 0 && reason.empty()) reason = rt::StreamReason();
    if (!f.Close() && reason.empty()) reason = rt::StreamReason();
    if (!reason.empty()) {
        *error = std::string("can't write ") + path + ": " + reason;
        return false;
    }
    return true;
}

// The file holds exactly these bytes; read in pieces, so the check costs no
// second copy of the patch.
bool ReadsBackAs(const char* path, ByteView bytes) {
    const rt::File f = rt::OpenRead(path);
    if (!f) return false;
    std::uint8_t piece[64 * 1024];
    std::uint64_t at = 0;
    for (;;) {
        const std::size_t got = std::fread(piece, 1, sizeof piece, f.get());
        if (got == 0) break;
        if (got > bytes.size() - at || std::memcmp(piece, bytes.data() + at, got) != 0) return false;
        at += got;
    }
    return !std::ferror(f.get()) && at == bytes.size();
}

}  // namespace

bool NamesAnInput(const char* oldPath, const char* newPath, const char* patchPath) {
    return rt::SameFile(patchPath, oldPath) || rt::SameFile(patchPath, newPath);
}

bool ReadWholeFile(const char* path, Bytes* out, std::string* error) {
    const rt::File f = rt::OpenRead(path);
    if (!f) {
        *error = std::string("can't open ") + path + ": " + rt::StreamReason();
        return false;
    }
    const std::int64_t size = rt::SizeOf(f.get());
    if (size < 0) {
        *error = std::string(path) + " is not a regular file";
        return false;
    }
    out->clear();
    if (static_cast<std::uint64_t>(size) >= SIZE_MAX) {
        *error = std::string(path) + " is too large to read into memory here";
        return false;
    }
    bool ok = true;
    try {
        out->resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        ok = false;
        *error = std::string("not enough memory to read ") + path;
    }
    if (ok && std::fread(out->data(), 1, out->size(), f.get()) != out->size()) {
        ok = false;
        *error = std::string("can't read ") + path + ": " + rt::StreamReason();
    }
    return ok;
}

MakeResult MakePatchFile(const char* oldPath, const char* newPath, const char* patchPath,
                         const MakeOptions& options, const MakeProgress& progress) {
    MakeResult r;
    auto usage = [&r](std::string message) {
        r.usageError = true;
        r.error = std::move(message);
        return r;
    };
    if (options.blockSize > mdf::kMaxBlockSize)
        return usage("--block-size must be 1 to 256, not " + std::to_string(options.blockSize));
    if (std::string error; !FieldsFit(options.fields, &error)) return usage(error);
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
    if (const rt::File f = rt::OpenRead(newPath); f) {
        const std::int64_t size = rt::SizeOf(f.get());
        if (size >= 0 && static_cast<std::uint64_t>(size) > kMaxNewSize) {
            r.error = std::string("NEW ") + newPath + " is " + std::to_string(size) +
                      " bytes; an MDF patch describes at most " + std::to_string(kMaxNewSize) + " (nothing was read)";
            return r;
        }
    }

    Bytes oldData, newData;
    if (!ReadWholeFile(oldPath, &oldData, &r.error) || !ReadWholeFile(newPath, &newData, &r.error)) return r;

    BuildResult built;
    try {
        built = BuildPatch(oldData, newData, fields, options.blockSize, progress);
    } catch (const std::bad_alloc&) {
        r.error = "not enough memory to build the patch";
        return r;
    }
    if (!built.ok) {
        r.error = built.error;
        return r;
    }

    // Prove the patch before it can reach the final name.
    CompareSink compare(newData);
    const ByteView oldView(oldData);
    const CheckReport check = detail::CheckPatchInto(built.patch, &oldView, &compare);
    if (!check.sound() || !compare.Matches()) {
        r.error = "internal error: the patch does not reproduce NEW exactly";
        if (!check.problems.empty()) r.error += " (" + check.problems[0].rule + ": " + check.problems[0].message + ")";
        r.error += "; nothing was written";
        return r;
    }

    rt::Temporary tmp = rt::Temporary::FileBeside(patchPath, ".tmp-");
    if (tmp.empty()) {
        r.error = std::string("can't create a file beside ") + patchPath + ": " + rt::SystemReason();
        return r;
    }
    if (!WriteFile(tmp.path().c_str(), built.patch, &r.error)) return r;
    // What reached the disk is what was proved.
    if (!ReadsBackAs(tmp.path().c_str(), built.patch)) {
        r.error = "the patch written to " + tmp.path() + " does not read back as written; nothing was written";
        return r;
    }
    if (!rt::ReplaceFileAtomically(tmp.path().c_str(), patchPath)) {
        r.error = std::string("can't rename ") + tmp.path() + " to " + patchPath + ": " + rt::SystemReason();
        return r;
    }
    r.temporaryPath = tmp.path();
    tmp.Keep();
    r.ok = true;
    r.patchSize = built.patch.size();
    r.oldSize = oldData.size();
    r.newSize = newData.size();
    r.stats = built.stats;
    return r;
}

}  // namespace tavisto::maker
