#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

#include "runtime/runtime.h"
#include "engine_internal.h"
#include "mdf_decoder.h"
#include "patch_engine.h"
#include "streams.h"

namespace rt = tavisto::runtime;
namespace tavisto::engine {

using detail::InputStream;
using detail::OutputStream;
using detail::OldStream;

namespace {

// The engine's process-wide state; one apply at a time.
struct EngineState {
    mdf::MdfHeader header{};
    char password[128] = "";  // nothing in this system sets it
    std::uint8_t* control = nullptr;  // exists only while an apply runs: the busy mark
    std::size_t controlSize = 0;      // bytes the file delivered, at most controlLength
    ProgressCallback callback = nullptr;
    ProgressContextCallback contextCallback = nullptr;  // with its context, when callback is none
    void* context = nullptr;
    std::int16_t period = 100;
    detail::ControlAllocator allocate = nullptr;
};

EngineState g_engine;

// Blocks are made in place in NEW's output buffer, which holds one of any
// size a header can ask for.
static_assert(mdf::kLargestBlock <= OutputStream::kMaxReserve);

// Consecutive CopyOld operations read on in OLD, so the apply copies up to
// this many bytes of them in one go.
constexpr std::uint32_t kCopyRunBytes = 64u << 10;
static_assert(kCopyRunBytes >= mdf::kLargestBlock && kCopyRunBytes <= OutputStream::kMaxReserve);

// Replaces the bytes of block whose bit is set in `replace` by the next
// data bytes, in order; straight from the data buffer when it holds 64.
inline void PatchBytes(std::uint8_t* block, std::uint64_t replace, InputStream& data) {
    std::size_t buffered;
    const std::uint8_t* bytes = data.Buffered(&buffered);
    if (buffered >= 64) {
        const std::uint8_t* next = bytes;
        for (; replace != 0; replace &= replace - 1) block[std::countr_zero(replace)] = *next++;
        data.Skip(static_cast<std::size_t>(next - bytes));
        return;
    }
    for (; replace != 0; replace &= replace - 1) block[std::countr_zero(replace)] = data.ReadByte();
}

// The apply's sink: OLD, the data section and NEW as buffered file streams,
// and the progress calls. Blocks are made in place in NEW's buffer.
class FileApply {
public:
    FileApply(OldStream& old, InputStream& data, OutputStream& out, std::uint32_t period, std::uint32_t blockSize)
        : old_(old), data_(data), out_(out), period_(period),
          runBlocks_(blockSize == 0 ? UINT32_MAX : kCopyRunBytes / blockSize) {}

    // Before operations 0, period, 2 period, ..., counted down rather than
    // divided out for every operation.
    void Next() {
        if (untilCallback_ == 0) {
            untilCallback_ = period_;
            if (g_engine.callback != nullptr)
                g_engine.callback();
            else if (g_engine.contextCallback != nullptr)
                g_engine.contextCallback(g_engine.context);
        }
        --untilCallback_;
    }
    // The CopyOld operations right after one join it, as far as the next
    // callback and kCopyRunBytes.
    std::uint32_t CopyRunLimit() const { return std::min(untilCallback_, runBlocks_ - 1); }

    void CopyOld(std::uint32_t operations, std::uint32_t length) {
        untilCallback_ -= operations - 1;
        FromOld(length);
    }
    // Inlined so a short block's one mask stays in a register: the most
    // frequent operation after CopyOld in patches of executables.
    [[gnu::always_inline]] void PatchOld(std::uint32_t length, std::span<const std::uint64_t> replace) {
        std::uint8_t* block = out_.Reserve(length);
        old_.Read(block, length);
        for (std::size_t k = 0; k < replace.size(); ++k) PatchBytes(block + 64 * k, replace[k], data_);
        out_.Commit(length);
    }
    void SeekOld(std::uint32_t offset, std::uint32_t length) {
        old_.Seek(offset);
        FromOld(length);
    }
    void CopyLiteral(std::uint32_t length) {
        data_.Read(out_.Reserve(length), length);
        out_.Commit(length);
    }

private:
    void FromOld(std::uint32_t length) {
        old_.Read(out_.Reserve(length), length);
        out_.Commit(length);
    }

    OldStream& old_;
    InputStream& data_;
    OutputStream& out_;
    std::uint32_t period_;
    std::uint32_t runBlocks_;
    std::uint32_t untilCallback_ = 0;
};

void ReleaseControl() {
    std::free(g_engine.control);
    g_engine.control = nullptr;
    g_engine.controlSize = 0;
}

// Bytes of the control stream the file can deliver, or -1 when its size
// cannot be told (a pipe, a device): a damaged length must not make the
// engine allocate or read far beyond the file.
std::int64_t ControlBytesAvailable(std::FILE* mdf, std::uint64_t controlOffset,
                                   std::uint32_t controlLength) {
    const std::int64_t size = rt::SizeOf(mdf);
    if (size < 0) return -1;
    const auto fileSize = static_cast<std::uint64_t>(size);
    const std::uint64_t inFile = fileSize > controlOffset ? fileSize - controlOffset : 0;
    return static_cast<std::int64_t>(std::min<std::uint64_t>({controlLength, inFile, SIZE_MAX - 1}));
}

// Reads the control stream into a new control buffer. Where the file's size
// is unknown the buffer grows only as the bytes arrive. False: no memory.
bool LoadControl(std::FILE* mdf, std::uint32_t controlLength, std::int64_t available) {
    constexpr std::size_t kFirstGrowth = 1u << 20;
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(controlLength, SIZE_MAX - 1));
    std::size_t capacity = available >= 0 ? static_cast<std::size_t>(available) : std::min(limit, kFirstGrowth);
    auto allocate = g_engine.allocate != nullptr ? g_engine.allocate : &std::malloc;
    // At least one byte, so the busy mark exists even for an empty stream.
    g_engine.control = static_cast<std::uint8_t*>(allocate(std::max<std::size_t>(capacity, 1)));
    if (g_engine.control == nullptr) return false;
    g_engine.controlSize = std::fread(g_engine.control, 1, capacity, mdf);
    while (available < 0 && g_engine.controlSize == capacity && capacity < limit) {
        const std::size_t grown = capacity < limit / 2 ? capacity * 2 : limit;
        auto* bigger = static_cast<std::uint8_t*>(std::realloc(g_engine.control, grown));
        if (bigger == nullptr) return false;  // the caller releases the buffer
        g_engine.control = bigger;
        g_engine.controlSize += std::fread(bigger + capacity, 1, grown - capacity, mdf);
        capacity = grown;
    }
    return true;
}

PatchResult RunOperations(OldStream& old, std::FILE* newFile, std::FILE* mdfFile) {
    const mdf::MdfHeader& h = g_engine.header;
    const auto key = static_cast<std::uint8_t>(KeyHash(g_engine.password) & 0xFFu);

    const std::int64_t available = ControlBytesAvailable(mdfFile, mdf::ControlOffset(h), h.controlLength);
    if (!LoadControl(mdfFile, h.controlLength, available)) {
        ReleaseControl();
        return kPatchOutOfMemory;
    }
    // Without a password the key is 0 and there is nothing to undo.
    if (key != 0) {
        std::uint8_t* const control = g_engine.control;
        const std::size_t size = g_engine.controlSize;
        for (std::size_t n = 0; n < size; ++n) control[n] ^= key;
    }
    // NEW moves through the stream's own large buffer, as OLD does; a stdio
    // buffer in between would split every transfer in two. Nothing has used
    // it yet.
    std::setvbuf(newFile, nullptr, _IONBF, 0);
    InputStream data(mdfFile, h.dataOffset);
    OutputStream out(newFile);
    if (!data.ok() || !old.ok() || !out.ok()) {
        ReleaseControl();
        return kPatchOutOfMemory;
    }

    // A period below 1 cannot be a count of operations; take it as 1.
    const std::uint32_t period = g_engine.period < 1 ? 1u : static_cast<std::uint32_t>(g_engine.period);
    FileApply apply(old, data, out, period, h.blockSize);
    // Where the stream runs out of bits, what follows is not described: the
    // apply ends there, and the checksum of NEW tells the outcome.
    mdf::DecodeOperations(mdf::BufferView(g_engine.control, g_engine.controlSize), h, apply);
    out.Flush();
    ReleaseControl();
    return kPatchOk;
}

}  // namespace

namespace detail {
void SetControlAllocator(ControlAllocator allocator) { g_engine.allocate = allocator; }
bool EngineBusy() { return g_engine.control != nullptr; }
}  // namespace detail

const char* PatchResultText(PatchResult result) {
    switch (result) {
        case kPatchBusy: return "Can't run more than one patch in the same time!";
        case kPatchOk: return "OK!";
        case kPatchOutOfMemory: return "Out of memory!";
        case kPatchCantOpenMdf: return "Can't open MDF file!";
        case kPatchInvalidMdf: return "Invalid MDF file!";
        case kPatchVersionMismatch: return "MDF file version mismatch!";
        case kPatchIncorrectOld: return "Incorrect OLD file!";
        case kPatchCantOpenOld: return "Can't open OLD file!";
        case kPatchCantCreateNew: return "Can't create NEW file!";
        case kPatchNewCorrupted: return "General failure: NEW file corrupted!";
        case kPatchSameFile: return "OLD and NEW can't be the same file!";
        case kPatchAlreadyPatched: return "NEW file was already patched!";
        case kPatchWrongPassword: return "Wrong password!";
        default: return "Unknown result!";
    }
}

void SetProgressCallback(ProgressCallback callback, std::int16_t period) {
    g_engine.callback = callback;
    g_engine.contextCallback = nullptr;
    g_engine.context = nullptr;
    g_engine.period = period;
}

void SetProgressCallback(ProgressContextCallback callback, void* context, std::int16_t period) {
    g_engine.callback = nullptr;
    g_engine.contextCallback = callback;
    g_engine.context = context;
    g_engine.period = period;
}

namespace {

// NEW as the apply reaches it: by its name, or a file its caller holds open.
struct NewFile {
    const char* path;
    std::FILE* held;  // nullptr: opened, emptied and closed by name
};

// A held NEW is read by position; before the operations nothing has been
// written to it, after them the apply has flushed it.
std::uint32_t CrcOfNew(const NewFile& neu) {
    return neu.held == nullptr ? FileCrc32(neu.path) : OpenFileCrc32(neu.held);
}

PatchResult Apply(const char* patchPath, const char* oldPath, const NewFile& neu) {
    const char* const newPath = neu.path;
    if (g_engine.control != nullptr) return kPatchBusy;

    rt::File mdfFile = rt::OpenRead(patchPath);
    if (mdfFile.get() == nullptr) {
        rt::NoteFailure("opening", patchPath, rt::StreamReason());
        return kPatchCantOpenMdf;
    }

    const bool wholeHeader = detail::ReadHeader(mdfFile.get(), &g_engine.header);
    const mdf::MdfHeader& h = g_engine.header;

    // A file cut inside its header is no patch: its missing fields would read
    // as zeros, and a zero newCrc matches a NEW that doesn't exist ("already
    // patched").
    if (!wholeHeader) return kPatchInvalidMdf;
    if (std::memcmp(h.magic, mdf::kMagic, sizeof mdf::kMagic) != 0) return kPatchInvalidMdf;
    if (std::memcmp(h.version, mdf::kVersion, sizeof mdf::kVersion) != 0) return kPatchVersionMismatch;

    if (h.passwordHash == 0) g_engine.password[0] = '\0';
    if (StringCrc32(g_engine.password) != h.passwordHash) return kPatchWrongPassword;

    // Past the four header strings, to the first control byte.
    rt::Seek(mdfFile.get(), mdf::ControlOffset(h));

    if (CrcOfNew(neu) == h.newCrc) return kPatchAlreadyPatched;
    if (!rt::PathExists(oldPath)) {
        rt::NoteFailure("opening", oldPath, rt::SystemReason());
        return kPatchCantOpenOld;
    }
    // OLD is opened before its checksum is taken: one that can't be opened (a
    // folder, a file without read access) has no checksum to be wrong.
    rt::File oldFile = rt::OpenRead(oldPath);
    if (oldFile.get() == nullptr) {
        rt::NoteFailure("opening", oldPath, rt::StreamReason());
        return kPatchCantOpenOld;
    }
    // OLD moves through the stream's own buffers. A small OLD is read once,
    // its checksum taken from the bytes the build then uses; the build's
    // result 1 still tells of a stream without its buffers.
    std::setvbuf(oldFile.get(), nullptr, _IONBF, 0);
    OldStream old(oldFile.get(), rt::SizeOf(oldFile.get()));
    std::uint32_t oldCrc = 0;
    if (!old.ok() || !old.HoldWhole(&oldCrc)) oldCrc = FileCrc32(oldPath);
    if (oldCrc != h.oldCrc) {
        rt::NoteFailure("checking", oldPath,
                        "its CRC-32 " + Crc32Text(oldCrc) +
                            (oldCrc == h.newCrc ? " is the patch's newCrc: OLD is already NEW"
                                                : " is not the patch's oldCrc " + Crc32Text(h.oldCrc)));
        return kPatchIncorrectOld;
    }

    // Emptying NEW would destroy OLD if both named one file, whatever the strings.
    if (rt::SameFile(newPath, oldPath)) return kPatchSameFile;

    rt::File opened = neu.held == nullptr ? rt::OpenWrite(newPath) : rt::File();
    std::FILE* const newFile = neu.held != nullptr ? neu.held : opened.get();
    if (newFile == nullptr) {
        rt::NoteFailure("creating", newPath, rt::StreamReason());
        return kPatchCantCreateNew;
    }

    const PatchResult r = RunOperations(old, newFile, mdfFile.get());

    // The apply does not stop for a failed read or write (the checksum of NEW
    // decides), but the system's reason is kept for the message.
    if (std::fflush(newFile) != 0 || std::ferror(newFile) != 0)
        rt::NoteFailure("writing", newPath, rt::StreamReason());
    else if (std::ferror(oldFile.get()) != 0)
        rt::NoteFailure("reading", oldPath, rt::StreamReason());
    else if (std::ferror(mdfFile.get()) != 0)
        rt::NoteFailure("reading", patchPath, rt::StreamReason());
    mdfFile.Close();
    oldFile.Close();
    opened.Close();

    // Verified before the times are set: reading NEW afterwards would move its
    // access time on systems that record reads.
    PatchResult result = r;
    if (r == kPatchOk) result = CrcOfNew(neu) == h.newCrc ? kPatchOk : kPatchNewCorrupted;

    // After closing (a held NEW: after its last write, on its own handle), so
    // that closing cannot overwrite the times; set whatever the result, and a
    // failure here does not change it.
    if (neu.held != nullptr)
        (void)rt::SetFileTimes(neu.held, h.accessTime, h.modifyTime);
    else
        (void)rt::SetFileTimes(newPath, h.accessTime, h.modifyTime);
    return result;
}

}  // namespace

PatchResult ApplyPatch(const char* patchPath, const char* oldPath, const char* newPath) {
    return Apply(patchPath, oldPath, {newPath, nullptr});
}

PatchResult ApplyPatchInto(const char* patchPath, const char* oldPath, const char* newPath, std::FILE* newFile) {
    return Apply(patchPath, oldPath, {newPath, newFile});
}

}  // namespace tavisto::engine
