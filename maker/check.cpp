// Checks an MDF file against the consistency rules of the format. Nothing in
// the file is trusted: the header's lengths and counts are compared with the
// bytes the file holds before anything is read by them, the decoding loop
// ends when the control bits run out, and NEW is never held (its bytes go to
// a sink as they are produced).
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "crc32.h"
#include "maker_internal.h"
#include "mdf_decoder.h"
#include "mdf_format.h"
#include "runtime/runtime.h"

namespace rt = tavisto::runtime;

namespace tavisto::maker::detail {

namespace {

const char* OperationName(unsigned code) {
    switch (code) {
        case mdf::CopyOld: return "CopyOld";
        case mdf::PatchOld: return "PatchOld";
        case mdf::SeekOld: return "SeekOld";
        default: return "CopyLiteral";
    }
}

std::string Num(std::uint64_t v) { return std::to_string(v); }


std::string HexBytes(const std::uint8_t* bytes, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

// The check's sink: counts the operations, tests every OLD range and the
// data section against the bytes held, and, while both hold, produces NEW
// into a checksum and the caller's sink. Once a range fails nothing more is
// produced; the decoding goes on so the counts cover the whole stream.
template <typename PatchSource, typename OldSource>
class CheckApply {
public:
    CheckApply(PatchSource& patch, OldSource* old, const mdf::MdfHeader& h, CheckReport& report, BlockSink* sink)
        : patch_(patch), old_(old), oldGiven_(old != nullptr), producing_(oldGiven_), dataPos_(h.dataOffset),
          report_(report), sink_(sink) {
        if (producing_) block_.resize(h.blockSize);
    }

    void Next() {}
    // One call per operation, so each OLD range is tested and named on its own.
    std::uint32_t CopyRunLimit() const { return 0; }

    void CopyOld(std::uint32_t, std::uint32_t length) {
        ++report_.copyOld;
        Produce(mdf::CopyOld, length, 0, {});
    }
    void PatchOld(std::uint32_t length, std::span<const std::uint64_t> replace) {
        ++report_.patchOld;
        std::uint64_t replaced = 0;
        for (const std::uint64_t mask : replace) replaced += static_cast<unsigned>(std::popcount(mask));
        Produce(mdf::PatchOld, length, replaced, replace);
    }
    void SeekOld(std::uint32_t offset, std::uint32_t length) {
        ++report_.seekOld;
        oldPos_ = offset;
        Produce(mdf::SeekOld, length, 0, {});
    }
    void CopyLiteral(std::uint32_t length) {
        ++report_.copyLiteral;
        Produce(mdf::CopyLiteral, length, length, {});
    }

    bool producing() const { return producing_; }
    std::uint64_t produced() const { return produced_; }
    std::uint32_t crc() const { return crc_; }
    std::uint32_t rangeErrors() const { return rangeErrors_; }
    const std::string& firstRangeError() const { return firstRangeError_; }

private:
    void Produce(unsigned code, std::uint32_t len, std::uint64_t dataNeeded, std::span<const std::uint64_t> replace) {
        const bool readsOld = code != mdf::CopyLiteral;
        if (oldGiven_ && readsOld && !old_->Covers(oldPos_, len)) {
            if (rangeErrors_++ == 0)
                firstRangeError_ = "operation " + Num(index_ + 1) + " (" + OperationName(code) + ") reads OLD bytes " +
                                   Num(oldPos_) + " to " + Num(oldPos_ + len) + ", past OLD's end at " +
                                   Num(old_->size());
            producing_ = false;
        }
        if (producing_ && !patch_.Covers(dataPos_, dataNeeded)) producing_ = false;
        // Blocks past newSize are empty (and OLD may be too).
        if (producing_ && len > 0) {
            const std::uint8_t* out = nullptr;
            if (code == mdf::CopyLiteral) {
                out = patch_.At(dataPos_, len);
            } else if (code == mdf::PatchOld) {
                const std::uint8_t* from = old_->At(oldPos_, len);
                const std::uint8_t* data = patch_.At(dataPos_, dataNeeded);
                if (from != nullptr && data != nullptr) {
                    std::memcpy(block_.data(), from, len);
                    // Eight bytes replaced in a row are copied at once.
                    for (std::size_t k = 0; k < replace.size(); ++k) {
                        std::uint8_t* to = block_.data() + 64 * k;
                        for (std::uint64_t m = replace[k]; m != 0; m >>= 8, to += 8) {
                            const unsigned bits = static_cast<unsigned>(m & 0xFFu);
                            if (bits == 0xFFu) {
                                std::memcpy(to, data, 8);
                                data += 8;
                                continue;
                            }
                            for (unsigned b = bits; b != 0; b &= b - 1) to[std::countr_zero(b)] = *data++;
                        }
                    }
                    out = block_.data();
                }
            } else {
                out = old_->At(oldPos_, len);
            }
            // Only a file that fails a read gives none; its source says so.
            if (out == nullptr) {
                producing_ = false;
            } else {
                crc_ = engine::Crc32Buffer(out, len, crc_);
                if (sink_ != nullptr) sink_->Block(out, len);
            }
        }
        if (readsOld) oldPos_ += len;
        dataPos_ += dataNeeded;
        report_.dataBytesUsed += dataNeeded;
        produced_ += len;
        ++index_;
    }

    PatchSource& patch_;
    OldSource* old_;
    bool oldGiven_;
    bool producing_;
    std::uint64_t dataPos_;
    std::uint64_t oldPos_ = 0;
    std::uint64_t produced_ = 0;
    std::uint32_t index_ = 0;  // of the operation at hand
    std::uint32_t crc_ = 0;
    std::uint32_t rangeErrors_ = 0;
    std::string firstRangeError_;
    Bytes block_;
    CheckReport& report_;
    BlockSink* sink_;
};

}  // namespace

// Bytes held in memory, as the check reads them.
class MemorySource {
public:
    explicit MemorySource(ByteView bytes) : view_(bytes) {}
    std::uint64_t size() const { return view_.size(); }
    bool Covers(std::uint64_t offset, std::uint64_t length) const { return view_.Covers(offset, length); }
    const std::uint8_t* At(std::uint64_t offset, std::uint64_t length) const { return view_.At(offset, length); }
    // The control stream: what the bytes hold of it.
    mdf::ControlReader Control(std::uint64_t offset, std::uint64_t length) const {
        return mdf::ControlReader(view_.Sub(offset, length));
    }
    std::uint32_t Crc() const { return engine::Crc32Buffer(view_.data(), view_.size(), 0); }

private:
    mdf::BufferView view_;
};

// A file read through a few windows, so the check's memory does not grow
// with the file: a window holds two spans from a span boundary, so any range
// of up to a span (a block) starting in its first span lies inside it. The
// window of a span is chosen by its number: jumping back into what was read
// lately, as SeekOld does, reads nothing again.
class FileSource {
public:
    static constexpr std::size_t kSpan = 64u << 10;  // the largest block is 65535 bytes
    static constexpr std::size_t kWindows = 32;      // 4 MiB in all

    FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size), windows_(kWindows) {}

    std::uint64_t size() const { return size_; }
    bool Covers(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    // Valid until the next call; nullptr outside the file or when a read fails.
    const std::uint8_t* At(std::uint64_t offset, std::uint64_t length) {
        if (!Covers(offset, length) || length > kSpan) return nullptr;
        const std::uint64_t span = offset / kSpan;
        Window& w = windows_[static_cast<std::size_t>(span % kWindows)];
        if (w.span != span) {
            w.bytes.resize(2 * kSpan);
            const std::uint64_t start = span * kSpan;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(2 * kSpan, size_ - start));
            const std::size_t held = rt::ReadAt(file_, start, w.bytes.data(), want);
            w.span = held == want ? span : UINT64_MAX;
            if (w.span == UINT64_MAX) return Failed();
        }
        return w.bytes.data() + (offset - span * kSpan);
    }
    // The control stream, read a window at a time: what the file holds of it.
    class ControlWindow;
    ControlWindow Control(std::uint64_t offset, std::uint64_t length);
    std::uint32_t Crc() {
        std::uint32_t crc = 0;
        Bytes piece(kSpan);
        for (std::uint64_t at = 0; at < size_;) {
            const std::size_t got = rt::ReadAt(file_, at, piece.data(), piece.size());
            if (got == 0) {
                Failed();
                break;
            }
            crc = engine::Crc32Buffer(piece.data(), got, crc);
            at += got;
        }
        return crc;
    }

    // The system's reason of the first read that failed (or found the file
    // shorter than it was); empty when none did.
    const std::string& failure() const { return failure_; }

private:
    std::nullptr_t Failed() {
        if (failure_.empty()) failure_ = std::ferror(file_) ? rt::StreamReason() : "the file changed while it was read";
        return nullptr;
    }
    struct Window {
        std::uint64_t span = UINT64_MAX;  // none
        Bytes bytes;
    };
    std::FILE* file_;
    std::uint64_t size_;
    std::vector<Window> windows_;
    std::string failure_;
};

// The control stream of a file as the decoder reads it: a ControlReader over
// a window of it, moved on before a read could reach past the window, so
// bits past the window never read as the stream's end.
class FileSource::ControlWindow {
public:
    static constexpr std::size_t kWindow = 1u << 20;

    ControlWindow(FileSource& file, std::uint64_t offset, std::uint64_t size)
        : file_(file), offset_(offset), size_(size), bits_(mdf::BufferView()) {
        Load(0);
    }
    ControlWindow(const ControlWindow&) = delete;
    ControlWindow& operator=(const ControlWindow&) = delete;

    std::uint64_t Peek() const { return bits_.Peek(); }
    bool Has(std::uint64_t n) const { return n <= size_ * 8 - position(); }
    std::uint64_t Left() const { return size_ * 8 - position(); }
    std::uint64_t position() const { return base_ * 8 + bits_.position(); }
    void Skip(std::uint64_t n) {
        bits_.Skip(n);
        // A Peek reads nine bytes from the byte the position is in.
        const std::uint64_t at = position() / 8;
        if (at + 9 > base_ + held_ && base_ + held_ < size_) Load(position());
    }

private:
    void Load(std::uint64_t bit) {
        base_ = bit / 8;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - base_));
        bytes_.resize(want);
        held_ = rt::ReadAt(file_.file_, offset_ + base_, bytes_.data(), want);
        if (held_ < want) {
            file_.Failed();
            size_ = base_ + held_;  // the stream ends where the file let it be read
        }
        bits_ = mdf::ControlReader(mdf::BufferView(bytes_.data(), held_));
        bits_.Skip(bit - base_ * 8);
    }

    FileSource& file_;
    std::uint64_t offset_, size_;
    std::uint64_t base_ = 0;  // the window's first byte in the stream
    std::size_t held_ = 0;
    Bytes bytes_;
    mdf::ControlReader bits_;
};

FileSource::ControlWindow FileSource::Control(std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t held = offset < size_ ? std::min<std::uint64_t>(length, size_ - offset) : 0;
    return ControlWindow(*this, offset, held);
}

// The whole check over a patch and, when given, OLD, from memory or files.
template <typename PatchSource, typename OldSource>
CheckReport CheckSources(PatchSource& patch, OldSource* oldData, BlockSink* sink) {
    CheckReport r;
    r.fileSize = patch.size();
    r.oldGiven = oldData != nullptr;
    r.oldSize = oldData != nullptr ? oldData->size() : 0;
    auto problem = [&r](const char* rule, std::string message) {
        r.problems.push_back({rule, std::move(message)});
    };

    if (patch.size() < mdf::kHeaderSize) {
        problem("header", "the file is " + Num(patch.size()) + " bytes, shorter than the 128-byte header");
        return r;
    }
    const std::uint8_t* headerBytes = patch.At(0, mdf::kHeaderSize);
    if (headerBytes == nullptr) {
        problem("header", "the 128-byte header can't be read");
        return r;
    }
    const mdf::MdfHeader h = mdf::DecodeHeader(headerBytes);
    const bool magicOk = std::memcmp(h.magic, mdf::kMagic, sizeof mdf::kMagic) == 0;
    const bool versionOk = std::memcmp(h.version, mdf::kVersion, sizeof mdf::kVersion) == 0;
    if (!magicOk)
        problem("magic", "the file begins with " + HexBytes(h.magic, sizeof h.magic) +
                             ", not \"MDF\" and a zero byte (4D 44 46 00)");
    if (!versionOk)
        problem("version", "the version bytes are " + HexBytes(h.version, sizeof h.version) +
                               ", not \"1.50\" and a zero byte (31 2E 35 30 00)");
    // Another format or version: its other fields mean nothing here.
    if (!magicOk || !versionOk) return r;

    r.headerRead = true;
    r.blockSize = h.blockSize;
    r.newSize = h.newSize;
    r.newCrc = h.newCrc;
    r.oldCrc = h.oldCrc;
    r.operationCount = h.operationCount;
    r.controlLength = h.controlLength;
    r.dataOffset = h.dataOffset;
    r.passwordProtected = h.passwordHash != 0;

    if (h.blockSize < 1 || h.blockSize > mdf::kMaxBlockSize)
        problem("blockSize", "blockSize is " + Num(h.blockSize) + "; it must be 1 to 256");
    if (h.infoText3Length > mdf::kMaxInfoText3Length)
        problem("infoText3Length", "infoText3Length is " + Num(h.infoText3Length) + "; at most 2047");
    if (h.blockSize >= 1) {
        const std::uint64_t expected = (std::uint64_t{h.newSize} + h.blockSize - 1) / h.blockSize;
        if (h.operationCount != expected)
            problem("operationCount", "operationCount is " + Num(h.operationCount) + "; newSize " +
                                          Num(h.newSize) + " in blocks of " + Num(h.blockSize) +
                                          " needs " + Num(expected));
    }
    if (h.controlLength == 0 && h.operationCount != 0)
        problem("controlLength", "controlLength is 0 but there are " + Num(h.operationCount) + " operations");
    if (h.passwordHash != 0)
        problem("passwordHash", "the patch has a password (passwordHash " + engine::Crc32Text(h.passwordHash) +
                                    "); the installer applies only patches without one");

    const std::uint64_t controlOffset = mdf::ControlOffset(h);
    if (controlOffset > patch.size()) {
        problem("headerStrings", "the header strings need " + Num(controlOffset - mdf::kHeaderSize) +
                                     " bytes after the header; the file ends " +
                                     Num(controlOffset - patch.size()) + " bytes short");
        return r;
    }
    const std::uint64_t controlEnd = controlOffset + h.controlLength;
    if (controlEnd > patch.size())
        problem("controlLength", "the control stream (" + Num(h.controlLength) + " bytes from offset " +
                                     Num(controlOffset) + ") runs " + Num(controlEnd - patch.size()) +
                                     " bytes past the end of the file");
    if (h.dataOffset < controlEnd)
        problem("dataOffset", "dataOffset " + Num(h.dataOffset) +
                                  " lies before the end of the control stream at " + Num(controlEnd));
    // Without the password the control stream cannot be read.
    if (h.passwordHash != 0) return r;

    // A large OLD held in memory is summed beside the decoding.
    std::uint32_t oldCrc = 0;
    std::optional<Beside> summing;
    if constexpr (std::is_same_v<OldSource, MemorySource>) {
        if (oldData != nullptr && oldData->size() >= (std::uint64_t{1} << 20))
            summing.emplace([&] { oldCrc = oldData->Crc(); });
    }

    // Decode what the file holds of the control stream.
    auto control = patch.Control(controlOffset, h.controlLength);
    CheckApply<PatchSource, OldSource> apply(patch, oldData, h, r, sink);
    const mdf::Decoded decoded = mdf::DecodeOperationsWith(control, h, apply);
    r.operationsDecoded = decoded.operations;
    r.controlBitsUsed = decoded.bitsUsed;
    r.decoded = decoded.complete;
    const bool stopped = !decoded.complete;
    const std::uint64_t controlHeld = std::min<std::uint64_t>(h.controlLength, patch.size() - controlOffset);
    const std::uint32_t i = decoded.operations;
    const bool producing = apply.producing();
    const std::uint64_t produced = apply.produced();

    if (stopped) {
        // A zero length is reported already.
        if (h.controlLength != 0)
            problem("controlLength", "the control stream (" + Num(controlHeld) + " bytes held) ends inside operation " +
                                     Num(i + 1) + " of " + Num(h.operationCount));
        return r;
    }
    const std::uint64_t dataEnd = std::uint64_t{h.dataOffset} + r.dataBytesUsed;
    if (dataEnd > patch.size())
        problem("dataSection", "the operations read " + Num(r.dataBytesUsed) + " data bytes from offset " +
                                   Num(h.dataOffset) + "; the file ends " + Num(dataEnd - patch.size()) +
                                   " bytes short");
    else if (dataEnd < patch.size() && h.dataOffset >= controlEnd)  // else dataOffset says it
        problem("dataSection", "the file holds " + Num(patch.size() - dataEnd) +
                                   " bytes after the data that the operations read");

    if (oldData == nullptr) return r;
    if (summing) {
        summing->Wait();
        r.oldFileCrc = oldCrc;
    } else {
        r.oldFileCrc = oldData->Crc();
    }
    if (r.oldFileCrc != h.oldCrc)
        problem("oldCrc", "OLD's CRC-32 is " + engine::Crc32Text(r.oldFileCrc) + "; oldCrc is " +
                              engine::Crc32Text(h.oldCrc));
    if (apply.rangeErrors() > 0) {
        problem("oldRange", apply.firstRangeError() +
                                (apply.rangeErrors() > 1 ? " (and " + Num(apply.rangeErrors() - 1) + " more operations)" : ""));
        return r;
    }
    if (!producing) return r;  // the data section is short, reported above
    r.newProduced = true;
    r.producedSize = produced;
    r.producedCrc = apply.crc();
    if (produced != h.newSize)
        problem("newSize", "the operations produce " + Num(produced) + " bytes; newSize is " + Num(h.newSize));
    else if (apply.crc() != h.newCrc)
        problem("newCrc", "the NEW produced from OLD has the CRC-32 " + engine::Crc32Text(apply.crc()) +
                              "; newCrc is " + engine::Crc32Text(h.newCrc));
    return r;
}

CheckReport CheckPatchInto(ByteView patch, const ByteView* oldData, BlockSink* sink) {
    MemorySource patchSource(patch);
    if (oldData == nullptr) return CheckSources<MemorySource, MemorySource>(patchSource, nullptr, sink);
    MemorySource oldSource(*oldData);
    return CheckSources(patchSource, &oldSource, sink);
}

}  // namespace tavisto::maker::detail

namespace tavisto::maker {

CheckReport CheckPatch(ByteView patch, const ByteView* oldData) {
    return detail::CheckPatchInto(patch, oldData, nullptr);
}

bool CheckPatchFiles(const char* patchPath, const char* oldPath, CheckReport* report, std::string* error) {
    // A regular file open for reading, with its size; false with the reason.
    auto open = [error](const char* path, rt::File* file, std::uint64_t* size) {
        *file = rt::OpenRead(path);
        if (!*file) {
            *error = std::string("can't open ") + path + ": " + rt::StreamReason();
            return false;
        }
        const std::int64_t bytes = rt::SizeOf(file->get());
        if (bytes < 0) {
            *error = std::string(path) + " is not a regular file";
            return false;
        }
        *size = static_cast<std::uint64_t>(bytes);
        return true;
    };
    auto readFine = [error](const detail::FileSource& source, const char* path) {
        if (source.failure().empty()) return true;
        *error = std::string("can't read ") + path + ": " + source.failure();
        return false;
    };
    rt::File patch, old;
    std::uint64_t patchSize = 0, oldSize = 0;
    if (!open(patchPath, &patch, &patchSize) || (oldPath != nullptr && !open(oldPath, &old, &oldSize))) return false;
    detail::FileSource patchSource(patch.get(), patchSize);
    if (oldPath == nullptr) {
        *report = detail::CheckSources<detail::FileSource, detail::FileSource>(patchSource, nullptr, nullptr);
        return readFine(patchSource, patchPath);
    }
    detail::FileSource oldSource(old.get(), oldSize);
    *report = detail::CheckSources(patchSource, &oldSource, nullptr);
    return readFine(patchSource, patchPath) && readFine(oldSource, oldPath);
}

}  // namespace tavisto::maker
