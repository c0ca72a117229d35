// Writes MDF 1.50 patch files from a list of operations, independently of the
// engine: its own bit writer, its own CRC-32 and its own model of what NEW the
// operations produce. Tests, fuzz seeds and benchmarks build fixtures with it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "byte_order.h"
#include "reference_crc32.h"

namespace mdftest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The bitwise CRC-32, deliberately not the engine's.
using testsupport::ReferenceCrc32;

// A little-endian field, by the byte helpers the engine uses too (the builder
// shares those, not the engine's decoder or header layout).
inline void PutLE(Bytes& file, std::size_t offset, std::uint64_t value, int size) {
    if (file.size() < offset + size) file.resize(offset + size, 0);
    tavisto::le::Store(file.data() + offset, value, static_cast<std::size_t>(size));
}
inline std::uint32_t GetLE(const Bytes& file, std::size_t offset, int size) {
    return static_cast<std::uint32_t>(tavisto::le::Load(file.data() + offset, static_cast<std::size_t>(size)));
}

// Header field offsets.
namespace field {
constexpr std::size_t kOwnerNameLength = 10, kOldCrc = 11, kInfoText1Length = 19, kAccessTime = 20,
                      kModifyTime = 28, kNewCrc = 32, kInfoText2Length = 40, kBlockSize = 41,
                      kNewSize = 43, kControlLength = 47, kOperationCount = 51, kDataOffset = 55,
                      kInfoText3Length = 59, kPasswordHash = 61;
}

class BitWriter {
public:
    void Bit(int b) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (1u << (count_ % 8)));
        ++count_;
    }
    void Code(int code) {
        Bit((code >> 1) & 1);
        Bit(code & 1);
    }
    void Bits24(std::uint32_t v) {
        for (int i = 0; i < 24; ++i) Bit((v >> i) & 1);
    }
    const Bytes& bytes() const { return bytes_; }
    std::size_t bitCount() const { return count_; }

private:
    Bytes bytes_;
    std::size_t count_ = 0;
};

struct Built {
    Bytes file;         // the whole MDF file
    Bytes expectedNew;  // what the operations produce from the OLD given to Build
    std::size_t controlBits = 0;
};

class PatchBuilder {
public:
    explicit PatchBuilder(std::uint16_t blockSize) : blockSize_(blockSize) {}

    PatchBuilder& Owner(const std::string& s) { owner_ = s; return *this; }
    PatchBuilder& Info1(const std::string& s) { info1_ = s; return *this; }
    PatchBuilder& Info2(const std::string& s) { info2_ = s; return *this; }
    PatchBuilder& Info3(const std::string& s) { info3_ = s; return *this; }
    PatchBuilder& Times(std::int32_t access, std::int32_t modify) {
        access_ = access;
        modify_ = modify;
        return *this;
    }
    // Literal bytes between the control stream and the data section.
    PatchBuilder& DataGap(std::size_t n) { gap_ = n; return *this; }

    // Each operation's block length is `length`, or blockSize when 0 is given.
    PatchBuilder& CopyOld(std::uint32_t length = 0) { return Add({0, Len(length), {}, {}, 0}); }
    // keep: one character per byte, '1' keeps OLD's byte, '0' takes the next replacement.
    PatchBuilder& PatchOld(const std::string& keep, const Bytes& replacements) {
        return Add({1, static_cast<std::uint32_t>(keep.size()), keep, replacements, 0});
    }
    PatchBuilder& SeekOld(std::uint32_t offset, std::uint32_t length = 0) {
        return Add({2, Len(length), {}, {}, offset});
    }
    PatchBuilder& CopyLiteral(const Bytes& bytes) {
        return Add({3, static_cast<std::uint32_t>(bytes.size()), {}, bytes, 0});
    }

    Built Build(const Bytes& old) const {
        Built out;
        BitWriter bits;
        Bytes data;
        Bytes produced;
        std::uint64_t oldPos = 0;
        auto oldAt = [&](std::uint64_t p) -> std::uint8_t { return p < old.size() ? old[p] : 0; };
        for (const Op& op : ops_) {
            bits.Code(op.code);
            if (op.code == 2) {
                bits.Bits24(op.offset);
                oldPos = op.offset & 0xFFFFFFu;
            }
            if (op.code == 3) {
                produced.insert(produced.end(), op.data.begin(), op.data.end());
                data.insert(data.end(), op.data.begin(), op.data.end());
                continue;
            }
            std::size_t next = 0;
            for (std::uint32_t j = 0; j < op.length; ++j) {
                std::uint8_t b = oldAt(oldPos + j);
                if (op.code == 1) {
                    const bool keep = op.keep[j] == '1';
                    bits.Bit(keep ? 1 : 0);
                    if (!keep) {
                        b = next < op.data.size() ? op.data[next] : 0;
                        ++next;
                        data.push_back(b);
                    }
                }
                produced.push_back(b);
            }
            oldPos += op.length;
        }
        out.controlBits = bits.bitCount();
        out.expectedNew = produced;

        const Bytes& control = bits.bytes();
        const std::size_t stringsEnd = 128 + owner_.size() + info1_.size() + info2_.size() + info3_.size();
        Bytes& f = out.file;
        f.assign(128, 0);
        std::memcpy(f.data(), "MDF\0001.50", 9);
        PutLE(f, field::kOwnerNameLength, owner_.size(), 1);
        PutLE(f, field::kOldCrc, ReferenceCrc32(old), 4);
        PutLE(f, field::kInfoText1Length, info1_.size(), 1);
        PutLE(f, field::kAccessTime, static_cast<std::uint32_t>(access_), 4);
        PutLE(f, field::kModifyTime, static_cast<std::uint32_t>(modify_), 4);
        PutLE(f, field::kNewCrc, ReferenceCrc32(produced), 4);
        PutLE(f, field::kInfoText2Length, info2_.size(), 1);
        PutLE(f, field::kBlockSize, blockSize_, 2);
        PutLE(f, field::kNewSize, produced.size(), 4);
        PutLE(f, field::kControlLength, control.size(), 4);
        PutLE(f, field::kOperationCount, ops_.size(), 4);
        PutLE(f, field::kDataOffset, stringsEnd + control.size() + gap_, 4);
        PutLE(f, field::kInfoText3Length, info3_.size(), 2);
        for (const std::string* s : {&owner_, &info1_, &info2_, &info3_}) f.insert(f.end(), s->begin(), s->end());
        f.insert(f.end(), control.begin(), control.end());
        f.insert(f.end(), gap_, 0xEE);
        f.insert(f.end(), data.begin(), data.end());
        return out;
    }

private:
    struct Op {
        int code;
        std::uint32_t length;
        std::string keep;
        Bytes data;
        std::uint32_t offset;
    };
    std::uint32_t Len(std::uint32_t length) const { return length != 0 ? length : blockSize_; }
    PatchBuilder& Add(Op op) {
        ops_.push_back(std::move(op));
        return *this;
    }

    std::uint16_t blockSize_;
    std::string owner_, info1_, info2_, info3_;
    std::int32_t access_ = 1000000000, modify_ = 1000000000;
    std::size_t gap_ = 0;
    std::vector<Op> ops_;
};

// The worked example of the format: OLD "ABCDEFGH", NEW "ABCDEXGYCDEF1234GH".
inline Bytes WorkedExampleOld() { return ToBytes("ABCDEFGH"); }
inline Bytes WorkedExampleNew() { return ToBytes("ABCDEXGYCDEF1234GH"); }
inline PatchBuilder WorkedExampleBuilder() {
    PatchBuilder b(4);
    b.Owner("owner").CopyOld().PatchOld("1010", ToBytes("XY")).SeekOld(2).CopyLiteral(ToBytes("1234")).CopyOld(2);
    return b;
}
// The header of a patch of a NEW that is OLD unchanged, `size` bytes, in
// blocks of `blockSize`: every operation CopyOld, so its control stream,
// which follows it to the end of the patch, is all zero bits. For files too
// large for the builder's model (a sparse file holds the zeros); the caller
// gives their CRC-32.
inline Bytes UnchangedPatchHeader(std::uint64_t size, std::uint32_t crc, std::uint16_t blockSize = 256) {
    const std::uint64_t operations = (size + blockSize - 1) / blockSize;
    const std::uint64_t controlLength = (operations * 2 + 7) / 8;
    Bytes f(128, 0);
    std::memcpy(f.data(), "MDF\0001.50", 9);
    PutLE(f, field::kOldCrc, crc, 4);
    PutLE(f, field::kNewCrc, crc, 4);
    PutLE(f, field::kAccessTime, 1000000000u, 4);
    PutLE(f, field::kModifyTime, 1000000000u, 4);
    PutLE(f, field::kBlockSize, blockSize, 2);
    PutLE(f, field::kNewSize, size, 4);
    PutLE(f, field::kControlLength, controlLength, 4);
    PutLE(f, field::kOperationCount, operations, 4);
    PutLE(f, field::kDataOffset, 128 + controlLength, 4);
    return f;
}

// The whole of that patch.
inline Bytes UnchangedPatch(std::uint64_t size, std::uint32_t crc, std::uint16_t blockSize = 256) {
    Bytes f = UnchangedPatchHeader(size, crc, blockSize);
    f.resize(GetLE(f, field::kDataOffset, 4), 0);
    return f;
}

inline Bytes WorkedExamplePatch() { return WorkedExampleBuilder().Build(WorkedExampleOld()).file; }

}  // namespace mdftest
