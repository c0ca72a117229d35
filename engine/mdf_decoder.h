// The one decoder of an MDF control stream: the bit reader, the block-length
// rule and the operations, in file order. It knows nothing of files: each
// operation goes to a sink, which carries its own sources and context. The
// apply of ApplyPatch and the consistency check (and through it make's proof
// of its patch) are two sinks over this loop. A template, so the apply's
// sink is inlined into the loop and costs no call per operation.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "buffer_view.h"
#include "byte_order.h"
#include "mdf_format.h"

namespace tavisto::mdf {

// The control stream as a bit position over its bytes, taken 64 bits at a
// time. Bits past the stream's end read as 0; the decoder checks that an
// operation's bits are there before it takes them.
class ControlReader {
public:
    explicit ControlReader(BufferView bytes)
        : bytes_(bytes.data()), size_(bytes.size()), bitSize_(std::uint64_t{bytes.size()} * 8) {}

    // The next 64 bits, the first one in bit 0.
    std::uint64_t Peek() const {
        const auto at = static_cast<std::size_t>(position_ >> 3);
        const unsigned shift = static_cast<unsigned>(position_ & 7);
        std::uint64_t word = 0;
        if (size_ - at >= 9) {  // nine bytes hold any 64 bits that start inside the first
            // The ninth byte's bits above the shift, without a branch on it:
            // by 64 - shift in two steps, nothing when the shift is 0.
            return le::Load64(bytes_ + at) >> shift | (std::uint64_t{bytes_[at + 8]} << 1) << (63 - shift);
        }
        for (std::size_t k = 0; at + k < size_ && k < 9; ++k) {
            const std::uint64_t byte = bytes_[at + k];
            if (k == 0) {
                word = byte >> shift;
            } else if (8 * k - shift < 64) {
                word |= byte << (8 * k - shift);
            }
        }
        return word;
    }

    // Whether the next n bits are in the stream.
    bool Has(std::uint64_t n) const { return n <= bitSize_ - position_; }
    // Moves past n bits that Has said are there.
    void Skip(std::uint64_t n) { position_ += n; }
    std::uint64_t Left() const { return bitSize_ - position_; }
    std::uint64_t position() const { return position_; }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::uint64_t bitSize_;
    std::uint64_t position_ = 0;
};

inline std::uint64_t LowBits(std::uint32_t n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// The block-length rule: blockSize, or what is left of NEW when that is less.
inline std::uint32_t BlockLength(std::uint32_t newSize, std::uint32_t produced, std::uint32_t blockSize) {
    const std::uint32_t remaining = newSize - produced;
    return remaining <= blockSize ? remaining : blockSize;
}

// Takes as many CopyOld codes (bit pairs 0, 0) as come next, at most `most`,
// and says how many. `next` holds the next 62 bits (the word the code before
// them was read from, moved past it), so that a short run, the most frequent,
// reads no other word.
template <typename Bits>
inline std::uint32_t TakeCopyOldCodes(Bits& bits, std::uint64_t next, std::uint32_t most) {
    const std::uint64_t firstPairs = (next == 0 ? 62u : static_cast<std::uint32_t>(std::countr_zero(next))) / 2;
    std::uint32_t taken = static_cast<std::uint32_t>(std::min<std::uint64_t>({firstPairs, most, bits.Left() / 2}));
    bits.Skip(2 * std::uint64_t{taken});
    if (taken < 31) return taken;  // another operation, the limit or the stream's end comes next
    while (taken < most) {
        const std::uint64_t word = bits.Peek();
        const std::uint64_t zeroPairs = (word == 0 ? 64u : static_cast<std::uint32_t>(std::countr_zero(word))) / 2;
        const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>({zeroPairs, most - taken, bits.Left() / 2}));
        bits.Skip(2 * std::uint64_t{take});
        taken += take;
        if (take < 32) break;  // another operation, or the stream's end, comes next
    }
    return taken;
}

// The largest block a header can describe (blockSize is 16 bits), and the
// replace masks of a PatchOld block of that length.
inline constexpr std::uint32_t kLargestBlock = 0xFFFF;
inline constexpr std::size_t kMaxReplaceMasks = (kLargestBlock + 63) / 64;

// Where a decoding ended.
struct Decoded {
    std::uint32_t operations = 0;  // decoded in full
    std::uint64_t bitsUsed = 0;    // with the code of an operation the stream ends inside
    bool complete = false;         // all operationCount of them
};

// Decodes the header's operationCount operations from the control stream
// (the key byte already removed) and hands each to the sink, in order:
//
//   void Next();                   before each operation, also one the stream ends inside
//   std::uint32_t CopyRunLimit();  how many CopyOld operations may join the one at hand
//   void CopyOld(std::uint32_t operations, std::uint32_t length);
//   void PatchOld(std::uint32_t length, std::span<const std::uint64_t> replace);
//   void SeekOld(std::uint32_t offset, std::uint32_t length);
//   void CopyLiteral(std::uint32_t length);
//
// `length` is the block's by the block-length rule; joined CopyOld operations
// come as one call with the length of all their blocks. A PatchOld's masks
// cover 64 bytes of the block each: bit k set replaces byte k by the next data
// byte. The decoding ends where the stream holds no more whole operation: what
// follows is not described. Inlined into its caller, where the sink's
// counters can live in registers (2 % fewer instructions in the apply).
//
// DecodeOperationsWith takes the bits from any reader with ControlReader's
// five members (Peek, Has, Skip, Left, position), such as one that holds a
// window of a control stream in a file.
template <typename Sink, typename Bits>
[[gnu::always_inline]] inline Decoded DecodeOperationsWith(Bits& bits, const MdfHeader& h, Sink& sink) {
    const std::uint32_t blockSize = h.blockSize;
    std::uint32_t produced = 0;
    std::uint32_t i = 0;
    for (; i < h.operationCount; ++i) {
        sink.Next();
        std::uint32_t length = BlockLength(h.newSize, produced, blockSize);
        if (!bits.Has(2)) return {i, bits.position(), false};
        const std::uint64_t word = bits.Peek();
        const auto code = static_cast<unsigned>((word & 1u) << 1 | ((word >> 1) & 1u));  // the first bit is high
        if (!bits.Has(code == PatchOld ? 2 + std::uint64_t{length} : code == SeekOld ? 26 : 2))
            return {i, bits.position() + 2, false};
        switch (code) {
            case CopyOld: {
                bits.Skip(2);
                const std::uint32_t more =
                    TakeCopyOldCodes(bits, word >> 2, std::min(sink.CopyRunLimit(), h.operationCount - 1 - i));
                // Each adds a block or what is left of NEW.
                const std::uint64_t runLength = (std::uint64_t{more} + 1) * blockSize;
                length = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.newSize - produced, runLength));
                sink.CopyOld(more + 1, length);
                i += more;
                break;
            }
            case PatchOld:
                // The code and a short block's bits come in the word at hand.
                if (length <= 62) {
                    const std::uint64_t replace = ~(word >> 2) & LowBits(length);
                    bits.Skip(2 + length);
                    sink.PatchOld(length, std::span<const std::uint64_t>(&replace, 1));
                } else {
                    bits.Skip(2);
                    std::uint64_t replace[kMaxReplaceMasks];
                    std::size_t masks = 0;
                    for (std::uint32_t j = 0; j < length; j += 64) {
                        const std::uint32_t n = std::min<std::uint32_t>(64, length - j);
                        replace[masks++] = ~bits.Peek() & LowBits(n);
                        bits.Skip(n);
                    }
                    sink.PatchOld(length, std::span<const std::uint64_t>(replace, masks));
                }
                break;
            case SeekOld:
                bits.Skip(26);
                // 24 bits, the first one the lowest.
                sink.SeekOld(static_cast<std::uint32_t>((word >> 2) & 0xFFFFFFu), length);
                break;
            default:
                bits.Skip(2);
                sink.CopyLiteral(length);
                break;
        }
        produced += length;
    }
    return {i, bits.position(), true};
}

template <typename Sink>
[[gnu::always_inline]] inline Decoded DecodeOperations(BufferView control, const MdfHeader& h, Sink& sink) {
    ControlReader bits(control);
    return DecodeOperationsWith(bits, h, sink);
}

}  // namespace tavisto::mdf
