#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "../platform/runtime/runtime.h"
#include "engine_internal.h"
#include "patch_engine.h"
#include "streams.h"

namespace rt = tavisto::runtime;
using engine_detail::InputStream;
using engine_detail::OutputStream;

namespace {

// The engine's process-wide state; one apply at a time.
struct EngineState {
    MdfHeader header{};
    char password[128] = "";  // nothing in this system sets it
    std::uint8_t* control = nullptr;  // exists only while a build runs: the busy mark
    std::size_t controlSize = 0;      // bytes the file delivered, at most controlLength
    std::uint32_t byteIndex = 0;
    std::uint32_t bitIndex = 0;
    bool controlOverrun = false;  // a read wanted bits the stream does not hold
    ProgressCallback callback = nullptr;
    std::int16_t period = 100;
    engine_detail::ControlAllocator allocate = nullptr;
};

EngineState g_engine;

// The largest block a header can ask for. Blocks are built in place in NEW's
// output buffer, which holds one of any size.
constexpr std::size_t kBlockCapacity = 0xFFFF;
static_assert(kBlockCapacity <= OutputStream::kMaxReserve);

// Consecutive CopyOld operations read on in OLD, so the build copies up to
// this many bytes of them in one go.
constexpr std::uint32_t kCopyRunBytes = 64u << 10;
static_assert(kCopyRunBytes >= kBlockCapacity && kCopyRunBytes <= OutputStream::kMaxReserve);

class FileCloser {
public:
    explicit FileCloser(std::FILE* f) : f_(f) {}
    ~FileCloser() { Close(); }
    void Close() {
        if (std::FILE* f = std::exchange(f_, nullptr)) std::fclose(f);
    }
    std::FILE* get() const { return f_; }

private:
    std::FILE* f_;
};

int ReadControlBit() {
    if (g_engine.bitIndex > 7) {
        g_engine.bitIndex = 0;
        ++g_engine.byteIndex;
    }
    if (g_engine.byteIndex >= g_engine.controlSize) {
        g_engine.controlOverrun = true;
        return 0;
    }
    const int bit = (g_engine.control[g_engine.byteIndex] >> g_engine.bitIndex) & 1;
    ++g_engine.bitIndex;
    return bit;
}

// When the buffer holds the next 64 control bits, puts them in *bits, the
// first one in bit 0, and says so; SkipControlBits then moves past n <= 64 of them.
bool PeekControlWord(std::uint64_t* bits) {
    if (g_engine.bitIndex > 7) {
        g_engine.bitIndex = 0;
        ++g_engine.byteIndex;
    }
    const std::size_t at = g_engine.byteIndex;
    // Nine bytes hold any 64 bits that start inside the first.
    if (at >= g_engine.controlSize || g_engine.controlSize - at < 9) return false;
    std::uint64_t word;
    std::memcpy(&word, g_engine.control + at, 8);  // the host is little-endian (see mdf_format.h)
    const std::uint32_t shift = g_engine.bitIndex;
    *bits = word >> shift;
    if (shift != 0) *bits |= std::uint64_t{g_engine.control[at + 8]} << (64 - shift);
    return true;
}

void SkipControlBits(std::uint32_t n) {
    const std::uint32_t end = g_engine.bitIndex + n;
    g_engine.byteIndex += end / 8;
    g_engine.bitIndex = end % 8;
}

// The next n control bits (n at most 64), the first one in bit 0; bit by bit
// near the end of the stream.
std::uint64_t ReadControlBits(std::uint32_t n) {
    std::uint64_t bits = 0;
    if (n > 0 && PeekControlWord(&bits)) {
        SkipControlBits(n);
        return n < 64 ? bits & ((std::uint64_t{1} << n) - 1) : bits;
    }
    for (std::uint32_t k = 0; k < n; ++k) bits |= std::uint64_t(ReadControlBit()) << k;
    return bits;
}

// Takes as many CopyOld codes (bit pairs 0, 0) as come next in the control
// stream, at most `most`, and says how many. Near the end of the stream it
// takes none, and the operation loop reads them one by one.
std::uint32_t TakeCopyOldCodes(std::uint32_t most) {
    std::uint32_t taken = 0;
    std::uint64_t bits;
    while (taken < most && PeekControlWord(&bits)) {
        const std::uint32_t pairs = (bits == 0 ? 64u : static_cast<std::uint32_t>(std::countr_zero(bits))) / 2;
        const std::uint32_t take = std::min(pairs, most - taken);
        SkipControlBits(2 * take);
        taken += take;
        if (take < 32) break;  // another operation comes next
    }
    return taken;
}

// PatchOld on a block that holds OLD's bytes: each byte whose bit is 0 gets
// the next data byte. Bits go 64 at a time, so kept runs cost one test.
void PatchBlock(std::uint8_t* block, std::uint32_t length, InputStream& data) {
    for (std::uint32_t j = 0; j < length; j += 64) {
        const std::uint32_t n = std::min<std::uint32_t>(64, length - j);
        std::uint64_t replace = ~ReadControlBits(n);
        if (n < 64) replace &= (std::uint64_t{1} << n) - 1;
        if (const std::uint8_t* bytes = data.Take(static_cast<std::size_t>(std::popcount(replace)))) {
            for (; replace != 0; replace &= replace - 1) block[j + std::countr_zero(replace)] = *bytes++;
            continue;
        }
        for (; replace != 0; replace &= replace - 1) block[j + std::countr_zero(replace)] = data.ReadByte();
    }
}

void ReadControlBytes(std::uint8_t* dest, std::int16_t count) {
    for (std::int16_t n = 0; n < count; ++n) {
        dest[n] = 0;
        for (int j = 0; j < 8; ++j)
            if (ReadControlBit() != 0) dest[n] = static_cast<std::uint8_t>(dest[n] | (1u << j));
    }
}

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

PatchResult RunOperations(std::FILE* oldFile, std::FILE* newFile, std::FILE* mdfFile) {
    const MdfHeader& h = g_engine.header;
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
    g_engine.byteIndex = 0;
    g_engine.bitIndex = 0;
    g_engine.controlOverrun = false;

    // OLD and NEW move through the streams' own large buffers; a stdio buffer
    // in between would split every transfer in two. Nothing has used them yet.
    std::setvbuf(oldFile, nullptr, _IONBF, 0);
    std::setvbuf(newFile, nullptr, _IONBF, 0);
    InputStream data(mdfFile, h.dataOffset);
    InputStream old(oldFile, 0);
    OutputStream out(newFile);
    if (!data.ok() || !old.ok() || !out.ok()) {
        ReleaseControl();
        return kPatchOutOfMemory;
    }

    // A period below 1 cannot be a count of operations; take it as 1.
    const std::uint32_t period = g_engine.period < 1 ? 1u : static_cast<std::uint32_t>(g_engine.period);
    // Operations until the next callback: before 0, period, 2 period, ...,
    // counted down rather than divided out for every operation.
    std::uint32_t untilCallback = 0;
    std::uint32_t written = 0;
    for (std::uint32_t i = 0; i < h.operationCount; ++i) {
        if (untilCallback == 0) {
            untilCallback = period;
            if (g_engine.callback != nullptr) g_engine.callback();
        }
        --untilCallback;

        const std::uint32_t remaining = h.newSize - written;
        std::uint32_t length = remaining <= h.blockSize ? remaining : h.blockSize;
        const int high = ReadControlBit();  // read first: the order of the two reads matters
        const int code = high * 2 + ReadControlBit();
        if (code == mdf::CopyOld && !g_engine.controlOverrun) {
            // The CopyOld operations right after this one join it, as far as
            // the next callback and kCopyRunBytes; each adds a block or what
            // is left of NEW.
            const std::uint32_t runBlocks = h.blockSize == 0 ? UINT32_MAX : kCopyRunBytes / h.blockSize;
            const std::uint32_t more =
                TakeCopyOldCodes(std::min({untilCallback, h.operationCount - 1 - i, runBlocks - 1}));
            i += more;
            untilCallback -= more;
            const std::uint64_t runLength = (std::uint64_t{more} + 1) * h.blockSize;
            length = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, runLength));
        }
        std::uint8_t* block = out.Reserve(length);
        switch (code) {
            case mdf::CopyOld:
                old.Read(block, length);
                break;
            case mdf::PatchOld:
                old.Read(block, length);
                PatchBlock(block, length, data);
                break;
            case mdf::SeekOld: {
                std::uint8_t p[4] = {0, 0, 0, 0};
                ReadControlBytes(p, 3);
                old.Seek(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16);
                old.Read(block, length);
                break;
            }
            default:
                data.Read(block, length);
                break;
        }
        // The stream ran out of bits: what follows is not described, so the
        // build ends here, without this block, and the checksum of NEW tells
        // the outcome.
        if (g_engine.controlOverrun) break;
        out.Commit(length);
        written += length;
    }
    out.Flush();
    ReleaseControl();
    return kPatchOk;
}

}  // namespace

namespace engine_detail {
void SetControlAllocator(ControlAllocator allocator) { g_engine.allocate = allocator; }
bool EngineBusy() { return g_engine.control != nullptr; }
}  // namespace engine_detail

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
    g_engine.period = period;
}

PatchResult ApplyPatch(const char* patchPath, const char* oldPath, const char* newPath) {
    if (g_engine.control != nullptr) return kPatchBusy;
    g_engine.byteIndex = 0;
    g_engine.bitIndex = 0;

    FileCloser mdfFile(rt::OpenRead(patchPath));
    if (mdfFile.get() == nullptr) {
        rt::NoteFailure("opening", patchPath, rt::StreamReason());
        return kPatchCantOpenMdf;
    }

    std::uint8_t raw[mdf::kHeaderSize] = {};
    const std::size_t got = std::fread(raw, 1, sizeof raw, mdfFile.get());
    std::memcpy(&g_engine.header, raw, sizeof raw);
    const MdfHeader& h = g_engine.header;

    // A file cut inside its header is no patch: its missing fields would read
    // as zeros, and a zero newCrc matches a NEW that doesn't exist ("already
    // patched").
    if (got < sizeof raw) return kPatchInvalidMdf;
    if (std::memcmp(h.magic, mdf::kMagic, sizeof mdf::kMagic) != 0) return kPatchInvalidMdf;
    if (std::memcmp(h.version, mdf::kVersion, sizeof mdf::kVersion) != 0) return kPatchVersionMismatch;

    if (h.passwordHash == 0) g_engine.password[0] = '\0';
    if (StringCrc32(g_engine.password) != h.passwordHash) return kPatchWrongPassword;

    // Past the four header strings, to the first control byte.
    rt::Seek(mdfFile.get(), mdf::ControlOffset(h));

    if (FileCrc32(newPath) == h.newCrc) return kPatchAlreadyPatched;
    if (!rt::PathExists(oldPath)) {
        rt::NoteFailure("opening", oldPath, rt::SystemReason());
        return kPatchCantOpenOld;
    }
    if (FileCrc32(oldPath) != h.oldCrc) return kPatchIncorrectOld;

    FileCloser oldFile(rt::OpenRead(oldPath));
    if (oldFile.get() == nullptr) {
        rt::NoteFailure("opening", oldPath, rt::StreamReason());
        return kPatchCantOpenOld;
    }

    // Emptying NEW would destroy OLD if both named one file, whatever the strings.
    if (rt::EqualsIgnoreCase(newPath, oldPath) || rt::SameExistingFile(newPath, oldPath))
        return kPatchSameFile;

    FileCloser newFile(rt::OpenWrite(newPath));
    if (newFile.get() == nullptr) {
        rt::NoteFailure("creating", newPath, rt::StreamReason());
        return kPatchCantCreateNew;
    }

    const PatchResult r = RunOperations(oldFile.get(), newFile.get(), mdfFile.get());

    // The build does not stop for a failed read or write (the checksum of NEW
    // decides), but the system's reason is kept for the message.
    if (std::fflush(newFile.get()) != 0 || std::ferror(newFile.get()) != 0)
        rt::NoteFailure("writing", newPath, rt::StreamReason());
    else if (std::ferror(oldFile.get()) != 0)
        rt::NoteFailure("reading", oldPath, rt::StreamReason());
    else if (std::ferror(mdfFile.get()) != 0)
        rt::NoteFailure("reading", patchPath, rt::StreamReason());
    mdfFile.Close();
    oldFile.Close();
    newFile.Close();

    // Verified before the times are set: reading NEW afterwards would move its
    // access time on systems that record reads.
    PatchResult result = r;
    if (r == kPatchOk) result = FileCrc32(newPath) == h.newCrc ? kPatchOk : kPatchNewCorrupted;

    // After closing, so that closing cannot overwrite the times; set whatever the
    // result, and a failure here does not change it.
    (void)rt::SetFileTimes(newPath, h.accessTime, h.modifyTime);
    return result;
}
