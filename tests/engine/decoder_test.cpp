// The control-stream decoder against the independent builder: the operations
// a patch was written from come back in order, with their lengths, jump
// targets and replace bits; a stream cut anywhere ends the decoding after the
// last whole operation. And the header's field codec and the byte helpers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "buffer_view.h"
#include "byte_order.h"
#include "engine_test_util.h"
#include "mdf_decoder.h"

namespace {

using enginetest::WorkedExampleBytes;
using mdftest::Bytes;
using mdftest::PatchBuilder;
using namespace tavisto::engine;
namespace mdf = tavisto::mdf;
namespace le = tavisto::le;

// One operation as the test wrote it: code, block length, what follows.
struct Op {
    int code;
    std::uint32_t length;
    std::string keep;  // PatchOld: '1' keeps OLD's byte
    std::uint32_t offset = 0;
    std::uint64_t Bits() const { return 2 + (code == 1 ? length : 0) + (code == 2 ? 24 : 0); }
};

// What the sink was told, one entry per operation (joined CopyOld runs split
// into their blocks, which the sink can do from the run's length).
class Recorder {
public:
    Recorder(std::uint32_t runLimit, std::uint32_t blockSize) : runLimit_(runLimit), blockSize_(blockSize) {}

    void Next() { ++nexts; }
    std::uint32_t CopyRunLimit() const { return runLimit_; }
    void CopyOld(std::uint32_t operations, std::uint32_t length) {
        EXPECT_LE(operations - 1, runLimit_);
        for (std::uint32_t k = 0; k < operations; ++k) {
            const std::uint32_t n = std::min(length, blockSize_);
            ops.push_back({0, n, "", 0});
            length -= n;
        }
        EXPECT_EQ(length, 0u);
        nexts += operations - 1;  // the joined ones come without a Next of their own
    }
    void PatchOld(std::uint32_t length, std::span<const std::uint64_t> replace) {
        EXPECT_EQ(replace.size(), length <= 62 ? 1u : (length + 63) / 64);
        std::string keep;
        for (std::uint32_t k = 0; k < length; ++k) keep += (replace[k / 64] >> (k % 64) & 1u) ? '0' : '1';
        for (std::size_t w = 0; w < replace.size(); ++w) {
            if (const std::uint32_t in = std::min<std::uint32_t>(64, length - 64 * w); in < 64) {
                EXPECT_EQ(replace[w] >> in, 0u) << "mask bits past the block";
            }
        }
        ops.push_back({1, length, keep, 0});
    }
    void SeekOld(std::uint32_t offset, std::uint32_t length) { ops.push_back({2, length, "", offset}); }
    void CopyLiteral(std::uint32_t length) { ops.push_back({3, length, "", 0}); }

    std::vector<Op> ops;
    std::int64_t nexts = 0;

private:
    std::uint32_t runLimit_;
    std::uint32_t blockSize_;
};

std::vector<Op> RandomOps(std::mt19937& rng, std::uint32_t blockSize, std::size_t count) {
    std::vector<Op> ops;
    for (std::size_t i = 0; i < count; ++i) {
        // Runs of CopyOld, as real patches have them.
        const int code = rng() % 3 == 0 ? 0 : static_cast<int>(rng() % 4);
        Op op{code, blockSize, "", 0};
        if (code == 1)
            for (std::uint32_t k = 0; k < blockSize; ++k) op.keep += rng() % 3 == 0 ? '0' : '1';
        if (code == 2) op.offset = rng() & 0xFFFFFFu;
        ops.push_back(op);
    }
    return ops;
}

Bytes Build(const std::vector<Op>& ops, std::uint32_t blockSize) {
    PatchBuilder b(static_cast<std::uint16_t>(blockSize));
    for (const Op& op : ops) {
        switch (op.code) {
            case 0: b.CopyOld(); break;
            case 1: b.PatchOld(op.keep, Bytes(op.keep.size(), 0x5A)); break;
            case 2: b.SeekOld(op.offset); break;
            default: b.CopyLiteral(Bytes(blockSize, 0x33)); break;
        }
    }
    return b.Build(Bytes(64, 1)).file;
}

// A field of the packed header by value: EXPECT_EQ takes references, which
// can't bind to a packed field.
template <typename T>
T Copy(T value) {
    return value;
}

void ExpectSameOps(const std::vector<Op>& got, const std::vector<Op>& want, std::size_t count) {
    ASSERT_EQ(got.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(got[i].code, want[i].code) << "operation " << i;
        EXPECT_EQ(got[i].length, want[i].length) << "operation " << i;
        EXPECT_EQ(got[i].keep, want[i].keep) << "operation " << i;
        EXPECT_EQ(got[i].offset, want[i].offset) << "operation " << i;
    }
}

TEST(Decoder, GivesBackTheOperationsThePatchWasWrittenFrom) {
    std::mt19937 rng(12);
    // Short and long PatchOld blocks (one mask, a mask across words), and
    // joined CopyOld runs or none.
    for (const std::uint32_t blockSize : {1u, 4u, 62u, 63u, 64u, 65u, 200u, 256u, 1000u}) {
        for (const std::uint32_t runLimit : {0u, 3u, 100000u}) {
            const std::vector<Op> ops = RandomOps(rng, blockSize, 300);
            const Bytes file = Build(ops, blockSize);
            const mdf::MdfHeader h = mdf::DecodeHeader(file.data());
            Recorder sink(runLimit, blockSize);
            const mdf::Decoded d =
                mdf::DecodeOperations(mdf::BufferView(file).Sub(mdf::ControlOffset(h), h.controlLength), h, sink);
            SCOPED_TRACE("block size " + std::to_string(blockSize) + ", run limit " + std::to_string(runLimit));
            EXPECT_TRUE(d.complete);
            EXPECT_EQ(d.operations, ops.size());
            std::uint64_t bits = 0;
            for (const Op& op : ops) bits += op.Bits();
            EXPECT_EQ(d.bitsUsed, bits);
            EXPECT_EQ(sink.nexts, static_cast<std::int64_t>(ops.size()));
            ExpectSameOps(sink.ops, ops, ops.size());
        }
    }
}

TEST(Decoder, EndsAfterTheLastWholeOperationOfACutStream) {
    std::mt19937 rng(7);
    const std::uint32_t blockSize = 70;
    const std::vector<Op> ops = RandomOps(rng, blockSize, 40);
    const Bytes file = Build(ops, blockSize);
    const mdf::MdfHeader h = mdf::DecodeHeader(file.data());
    const mdf::BufferView control = mdf::BufferView(file).Sub(mdf::ControlOffset(h), h.controlLength);
    for (std::size_t cut = 0; cut < control.size(); ++cut) {
        std::size_t whole = 0;
        std::uint64_t bits = 0;
        while (whole < ops.size() && bits + ops[whole].Bits() <= 8 * cut) bits += ops[whole++].Bits();
        // The code of the operation the stream ends inside counts as read.
        const std::uint64_t used = bits + (bits + 2 <= 8 * cut ? 2 : 0);
        Recorder sink(1000, blockSize);
        const mdf::Decoded d = mdf::DecodeOperations(control.Sub(0, cut), h, sink);
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        EXPECT_FALSE(d.complete);
        EXPECT_EQ(d.operations, whole);
        EXPECT_EQ(d.bitsUsed, used);
        EXPECT_EQ(sink.nexts, static_cast<std::int64_t>(whole + 1));
        ExpectSameOps(sink.ops, ops, whole);
    }
}

TEST(Decoder, BlocksFollowTheBlockLengthRule) {
    // newSize 6 in blocks of 4: the second block holds what is left; the
    // operations after it have length 0 and still take their bits.
    PatchBuilder b(4);
    b.CopyOld().PatchOld("10", mdftest::ToBytes("X")).SeekOld(5, 1).CopyLiteral(mdftest::ToBytes("1"));
    Bytes file = b.Build(mdftest::ToBytes("ABCDEFGHIJ")).file;
    mdftest::PutLE(file, mdftest::field::kNewSize, 6, 4);
    const mdf::MdfHeader h = mdf::DecodeHeader(file.data());
    Recorder sink(0, 4);
    const mdf::Decoded d =
        mdf::DecodeOperations(mdf::BufferView(file).Sub(mdf::ControlOffset(h), h.controlLength), h, sink);
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.bitsUsed, 2u + 2 + 2 + 2 + 24 + 2);
    ASSERT_EQ(sink.ops.size(), 4u);
    const std::uint32_t lengths[] = {4, 2, 0, 0};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sink.ops[i].length, lengths[i]) << i;
    EXPECT_EQ(sink.ops[1].keep, "10");
    EXPECT_EQ(sink.ops[2].offset, 5u);
    EXPECT_EQ(mdf::BlockLength(0xFFFFFFFFu, 0, 0xFFFF), 0xFFFFu);
}

TEST(HeaderCodec, ReadsTheWorkedExampleAndWritesItBack) {
    const Bytes file = WorkedExampleBytes();
    const mdf::MdfHeader h = mdf::DecodeHeader(file.data());
    EXPECT_EQ(Copy(h.ownerNameLength), 5u);
    EXPECT_EQ(Copy(h.oldCrc), 0x68DCB61Cu);
    EXPECT_EQ(Copy(h.accessTime), 1000000000);
    EXPECT_EQ(Copy(h.modifyTime), 1000000000);
    EXPECT_EQ(Copy(h.newCrc), 0x8F453758u);
    EXPECT_EQ(Copy(h.blockSize), 4u);
    EXPECT_EQ(Copy(h.newSize), 18u);
    EXPECT_EQ(Copy(h.controlLength), 5u);
    EXPECT_EQ(Copy(h.operationCount), 5u);
    EXPECT_EQ(Copy(h.dataOffset), 138u);
    EXPECT_EQ(Copy(h.passwordHash), 0u);
    Bytes back(128);
    mdf::EncodeHeader(h, back.data());
    EXPECT_EQ(back, Bytes(file.begin(), file.begin() + 128));

    // Every byte of every field lands where the builder puts it; signed times too.
    mdf::MdfHeader all{};
    all.oldCrc = 0x04030201u;
    all.accessTime = -2;
    all.infoText3Length = 0x0807;
    all.passwordHash = 0xDDCCBBAAu;
    mdf::EncodeHeader(all, back.data());
    EXPECT_EQ(mdftest::GetLE(back, mdftest::field::kOldCrc, 4), 0x04030201u);
    EXPECT_EQ(mdftest::GetLE(back, mdftest::field::kAccessTime, 4), 0xFFFFFFFEu);
    EXPECT_EQ(mdftest::GetLE(back, mdftest::field::kInfoText3Length, 2), 0x0807u);
    EXPECT_EQ(mdftest::GetLE(back, mdftest::field::kPasswordHash, 4), 0xDDCCBBAAu);
    EXPECT_EQ(Copy(mdf::DecodeHeader(back.data()).accessTime), -2);
}

TEST(ByteOrder, LittleEndianAtEveryWidth) {
    const std::uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(le::Load(bytes, 1), 0x01u);
    EXPECT_EQ(le::Load16(bytes), 0x2301u);
    EXPECT_EQ(le::Load(bytes, 3), 0x452301u);
    EXPECT_EQ(le::Load32(bytes), 0x67452301u);
    EXPECT_EQ(le::Load64(bytes), 0xEFCDAB8967452301u);
    EXPECT_EQ(le::Load64(bytes), le::Load(bytes, 8));
    std::uint8_t out[8] = {};
    le::Store(out, 0xEFCDAB8967452301u, 3);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[2], 0x45);
    EXPECT_EQ(out[3], 0x00) << "nothing past the field";
}

TEST(BufferView, BoundsHoldForAnyOffsetAndLength) {
    const std::uint8_t bytes[10] = {};
    const mdf::BufferView v(bytes, sizeof bytes);
    EXPECT_TRUE(v.Covers(0, 10));
    EXPECT_TRUE(v.Covers(10, 0));
    EXPECT_FALSE(v.Covers(11, 0));
    EXPECT_FALSE(v.Covers(9, 2));
    EXPECT_FALSE(v.Covers(1, UINT64_MAX)) << "offset + length wraps";
    EXPECT_FALSE(v.Covers(UINT64_MAX, 2));
    EXPECT_EQ(v.At(9, 2), nullptr);
    EXPECT_EQ(v.At(4, 6), bytes + 4);
    EXPECT_EQ(v.Sub(4, 100).size(), 6u);
    EXPECT_EQ(v.Sub(UINT64_MAX, 1).size(), 0u);
    EXPECT_EQ(v.Sub(3, 2).data(), bytes + 3);
}

}  // namespace
