// Writes the MDF file for a plan, and picks the block size.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "byte_order.h"
#include "crc32.h"
#include "maker_internal.h"
#include "mdf_format.h"
#include "runtime/runtime.h"

namespace tavisto::maker::detail {

namespace {

// Bits least significant first, from a bit offset in a buffer on. The byte
// the offset falls in is shared with the bits before it, which another part
// writes: that byte goes to head() for the caller to add in; every later one
// is this writer's alone and goes straight into place.
class PlacedBits {
public:
    PlacedBits(std::uint8_t* bytes, std::uint64_t bitOffset)
        : next_(bytes + bitOffset / 8), held_(static_cast<unsigned>(bitOffset % 8)), shared_(held_ != 0) {}

    // The low n bits of v (n at most 32), the least significant first.
    void Bits(std::uint64_t v, unsigned n) {
        pending_ |= (v & ((std::uint64_t{1} << n) - 1)) << held_;
        held_ += n;
        for (; held_ >= 8; held_ -= 8) {
            Put(static_cast<std::uint8_t>(pending_));
            pending_ >>= 8;
        }
    }
    void Bit(unsigned b) { Bits(b & 1u, 1); }
    // The first bit written is the high bit of the code.
    void Code(unsigned code) { Bits(((code >> 1) & 1u) | (code & 1u) << 1, 2); }
    // The last byte, filled up with zero bits.
    void Finish() {
        if (held_ > 0) Put(static_cast<std::uint8_t>(pending_));
        pending_ = 0;
        held_ = 0;
    }
    std::uint8_t head() const { return head_; }

private:
    void Put(std::uint8_t byte) {
        if (shared_) {
            head_ = byte;
            shared_ = false;
        } else {
            *next_ = byte;
        }
        ++next_;
    }

    std::uint8_t* next_;
    std::uint64_t pending_ = 0;  // held_ bits not yet in place
    unsigned held_;
    bool shared_;
    std::uint8_t head_ = 0;
};

// Bit i set where byte i of x (the lowest first) is not zero: the
// multiplication gathers the bytes' marks, without carries, into the top byte.
inline unsigned NonZeroBytes(std::uint64_t x) {
    return static_cast<unsigned>((NonZeroByteMarks(x) * 0x0002040810204081u) >> 56);
}

// Control bits of one operation: its code, a PatchOld's bit per byte, a
// SeekOld's 24-bit target.
inline std::uint64_t ControlBitsOf(unsigned code, std::size_t length) {
    return 2 + (code == mdf::PatchOld ? length : 0) + (code == mdf::SeekOld ? 24 : 0);
}

}  // namespace

// Plans from this many operations on are written in parts side by side; the
// control bits each part starts at are counted first, so every part writes
// its bits in place and the file is the same.
constexpr std::size_t kWriteInPartsFrom = 1u << 18;
constexpr std::size_t kWriteParts = 8;

Bytes WritePatch(ByteView oldData, ByteView newData, const Plan& plan, const PatchFields& fields,
                 EncodeStats* stats, const InputCrcs* crcs) {
    const std::uint64_t n = newData.size();
    const unsigned b = plan.blockSize;
    const std::size_t count = plan.codes.size();
    auto lengthOf = [&](std::size_t j) {
        const std::uint64_t offset = std::uint64_t{j} * b;
        return static_cast<std::size_t>(n - offset < b ? n - offset : b);
    };

    // Where each part starts: its first operation, OLD's position, its first
    // jump and its first control bit.
    struct Part {
        std::size_t first = 0;
        std::uint64_t pos = 0;
        std::size_t seekIndex = 0;
        std::uint64_t bit = 0;
        std::uint8_t head = 0;
        Bytes data;
        EncodeStats st;
    };
    const std::size_t partCount = count >= kWriteInPartsFrom ? kWriteParts : 1;
    std::vector<Part> parts(partCount);
    std::uint64_t controlBits = 0;
    {
        std::uint64_t pos = 0;
        std::size_t seekIndex = 0;
        std::size_t j = 0;
        for (std::size_t p = 0; p <= partCount; ++p) {
            const std::size_t first = count * p / partCount;
            for (; j < first; ++j) {
                const unsigned code = plan.codes[j];
                controlBits += ControlBitsOf(code, lengthOf(j));
                if (code == mdf::SeekOld) pos = plan.seekTargets[seekIndex++];
                if (code != mdf::CopyLiteral) pos += lengthOf(j);
            }
            if (p == partCount) break;
            parts[p].first = first;
            parts[p].pos = pos;
            parts[p].seekIndex = seekIndex;
            parts[p].bit = controlBits;
        }
    }
    Bytes ctl(static_cast<std::size_t>((controlBits + 7) / 8));
    // The encoder's count of the data bytes, a hint for reserving each
    // part's share; a part that needs more grows.
    const std::uint64_t dataHint =
        std::min<std::uint64_t>(plan.costBits > controlBits ? (plan.costBits - controlBits) / 8 : 0, n);
    const std::size_t strings = fields.ownerName.size() + fields.infoText1.size() +
                                fields.infoText2.size() + fields.infoText3.size();
    // The file's memory is made ready beside the parts, at the size that
    // count gives, and set right once they are done.
    const std::size_t front = mdf::kHeaderSize + strings + ctl.size();
    Bytes file;
    Beside making([&] {
        file.reserve(front + static_cast<std::size_t>(dataHint));
        runtime::PreferLargePages(file.data(), file.capacity());
        file.resize(front + static_cast<std::size_t>(dataHint));
    });

    RunEach(partCount, [&](std::size_t p) {
        Part& part = parts[p];
        const std::size_t last = p + 1 < partCount ? parts[p + 1].first : count;
        PlacedBits control(ctl.data(), part.bit);
        Bytes& data = part.data;
        const std::uint64_t share = std::min<std::uint64_t>(dataHint / partCount + dataHint / (4 * partCount) + 4096,
                                                            std::uint64_t{last - part.first} * b);
        data.reserve(static_cast<std::size_t>(share));
        runtime::PreferLargePages(data.data(), data.capacity());
        EncodeStats& st = part.st;
        std::uint64_t pos = part.pos;
        std::size_t seekIndex = part.seekIndex;
        for (std::size_t j = part.first; j < last; ++j) {
            const std::size_t len = lengthOf(j);
            const std::uint8_t* block = newData.data() + std::uint64_t{j} * b;
            const unsigned code = plan.codes[j];
            control.Code(code);
            switch (code) {
                case mdf::CopyOld:
                    ++st.copyOld;
                    pos += len;
                    break;
                case mdf::PatchOld: {
                    ++st.patchOld;
                    // A bit per byte, 1 where OLD's byte stays; NEW's byte where it doesn't.
                    const std::uint8_t* from = oldData.data() + pos;
                    std::size_t k = 0;
                    for (; k + 8 <= len; k += 8) {
                        const unsigned differ = NonZeroBytes(le::Load64(from + k) ^ le::Load64(block + k));
                        control.Bits(~differ & 0xFFu, 8);
                        for (unsigned m = differ; m != 0; m &= m - 1)
                            data.push_back(block[k + static_cast<unsigned>(std::countr_zero(m))]);
                    }
                    for (; k < len; ++k) {
                        const bool keep = from[k] == block[k];
                        control.Bit(keep ? 1 : 0);
                        if (!keep) data.push_back(block[k]);
                    }
                    pos += len;
                    break;
                }
                case mdf::SeekOld:
                    ++st.seekOld;
                    control.Bits(plan.seekTargets[seekIndex], 24);
                    pos = plan.seekTargets[seekIndex] + std::uint64_t{len};
                    ++seekIndex;
                    break;
                default:
                    ++st.copyLiteral;
                    data.insert(data.end(), block, block + len);
                    break;
            }
        }
        control.Finish();
        part.head = control.head();
    });

    // The bytes two parts share: the earlier one's bits are in place, with
    // zeros above them.
    for (const Part& part : parts)
        if (part.bit % 8 != 0) ctl[static_cast<std::size_t>(part.bit / 8)] |= part.head;

    std::size_t dataSize = 0;
    EncodeStats st;
    st.blockSize = plan.blockSize;
    std::vector<std::size_t> dataAt(partCount);
    for (std::size_t p = 0; p < partCount; ++p) {
        dataAt[p] = dataSize;
        dataSize += parts[p].data.size();
        st.copyOld += parts[p].st.copyOld;
        st.patchOld += parts[p].st.patchOld;
        st.seekOld += parts[p].st.seekOld;
        st.copyLiteral += parts[p].st.copyLiteral;
    }

    mdf::MdfHeader h{};
    std::memcpy(h.magic, mdf::kMagic, sizeof mdf::kMagic);
    std::memcpy(h.version, mdf::kVersion, sizeof mdf::kVersion);
    h.ownerNameLength = static_cast<std::uint8_t>(fields.ownerName.size());
    h.oldCrc = crcs != nullptr ? crcs->oldCrc : engine::Crc32Buffer(oldData.data(), oldData.size(), 0);
    h.infoText1Length = static_cast<std::uint8_t>(fields.infoText1.size());
    h.accessTime = fields.accessTime;
    h.modifyTime = fields.modifyTime;
    h.newCrc = crcs != nullptr ? crcs->newCrc : engine::Crc32Buffer(newData.data(), newData.size(), 0);
    h.infoText2Length = static_cast<std::uint8_t>(fields.infoText2.size());
    h.blockSize = plan.blockSize;
    h.newSize = static_cast<std::uint32_t>(n);
    h.controlLength = static_cast<std::uint32_t>(ctl.size());
    h.operationCount = static_cast<std::uint32_t>(plan.codes.size());
    h.dataOffset = static_cast<std::uint32_t>(front);
    h.infoText3Length = static_cast<std::uint16_t>(fields.infoText3.size());

    making.Wait();
    file.resize(front + dataSize);
    mdf::EncodeHeader(h, file.data());
    std::uint8_t* at = file.data() + mdf::kHeaderSize;
    for (const std::string* s : {&fields.ownerName, &fields.infoText1, &fields.infoText2, &fields.infoText3}) {
        std::memcpy(at, s->data(), s->size());
        at += s->size();
    }
    if (!ctl.empty()) std::memcpy(at, ctl.data(), ctl.size());
    Bytes().swap(ctl);
    // The parts' data go into place side by side, each freed as it is in.
    RunEach(partCount, [&](std::size_t p) {
        Bytes& data = parts[p].data;
        if (!data.empty()) std::memcpy(file.data() + front + dataAt[p], data.data(), data.size());
        Bytes().swap(data);
    });

    st.controlBytes = h.controlLength;
    st.dataBytes = dataSize;
    if (stats != nullptr) *stats = st;
    return file;
}

}  // namespace tavisto::maker::detail

namespace tavisto::maker {

namespace {
// newSize is 32 bits wide; a function so 32-bit builds can ask it too.
bool TooLargeForMdf(std::uint64_t size) { return size > kMaxNewSize; }
}  // namespace

std::optional<FieldTooLong> FirstFieldTooLong(const PatchFields& f) {
    struct Limit {
        std::string PatchFields::*field;
        const char* name;
        std::size_t max;
    };
    static constexpr Limit kLimits[] = {{&PatchFields::ownerName, "ownerName", kMaxShortTextLength},
                                        {&PatchFields::infoText1, "infoText1", kMaxShortTextLength},
                                        {&PatchFields::infoText2, "infoText2", kMaxShortTextLength},
                                        {&PatchFields::infoText3, "infoText3", mdf::kMaxInfoText3Length}};
    for (const Limit& l : kLimits) {
        const std::size_t size = (f.*l.field).size();
        if (size > l.max)
            return FieldTooLong{l.field, l.name,
                                "is " + std::to_string(size) + " bytes; at most " + std::to_string(l.max) + " fit"};
    }
    return std::nullopt;
}

bool FieldsFit(const PatchFields& fields, std::string* error) {
    const std::optional<FieldTooLong> tooLong = FirstFieldTooLong(fields);
    if (tooLong) *error = std::string(tooLong->name) + " " + tooLong->problem;
    return !tooLong;
}

bool BlockSizeFits(unsigned blockSize, std::string* error) {
    if (blockSize <= mdf::kMaxBlockSize) return true;
    *error = "blockSize must be 1 to 256, not " + std::to_string(blockSize);
    return false;
}

MadePatch MakePatch(ByteView oldData, ByteView newData, const PatchFields& fields,
                       unsigned blockSize, const MakeProgress& progress) {
    MadePatch r;
    if (!FieldsFit(fields, &r.error) || !BlockSizeFits(blockSize, &r.error)) return r;
    if (TooLargeForMdf(newData.size())) {
        r.error = "NEW is larger than an MDF patch can describe (4294967295 bytes)";
        return r;
    }

    std::vector<unsigned> sizes;
    if (blockSize != 0) {
        sizes.push_back(blockSize);
    } else {
        for (unsigned c : kBlockSizeCandidates) sizes.push_back(c);
    }
    // The CRC-32s beside the choice, whose single-threaded stretches leave
    // cores to spare.
    detail::InputCrcs crcs;
    detail::Beside summing([&] {
        crcs.oldCrc = engine::Crc32Buffer(oldData.data(), oldData.size(), 0);
        crcs.newCrc = engine::Crc32Buffer(newData.data(), newData.size(), 0);
    });
    const detail::Plan best = detail::ChoosePlan(oldData, newData, sizes, progress);
    summing.Wait();
    r.patch = detail::WritePatch(oldData, newData, best, fields, &r.stats, &crcs);
    r.ok = true;
    return r;
}

}  // namespace tavisto::maker
