// Writes the MDF file for a plan, and picks the block size.
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "crc32.h"
#include "maker_internal.h"
#include "mdf_format.h"

namespace tavisto::maker::detail {

namespace {

// Collects bits least significant first, whole bytes at a time.
class BitWriter {
public:
    explicit BitWriter(std::size_t reserveBytes) { bytes_.reserve(reserveBytes); }

    // The low n bits of v (n at most 32), the least significant first.
    void Bits(std::uint64_t v, unsigned n) {
        pending_ |= (v & ((std::uint64_t{1} << n) - 1)) << held_;
        held_ += n;
        count_ += n;
        for (; held_ >= 8; held_ -= 8) {
            bytes_.push_back(static_cast<std::uint8_t>(pending_));
            pending_ >>= 8;
        }
    }
    void Bit(unsigned b) { Bits(b & 1u, 1); }
    // The first bit written is the high bit of the code.
    void Code(unsigned code) { Bits(((code >> 1) & 1u) | (code & 1u) << 1, 2); }
    void Bits24(std::uint32_t v) { Bits(v, 24); }
    // Another writer's bits after these.
    void Append(BitWriter& other) {
        const std::uint64_t bits = other.count_;
        const Bytes& bytes = other.Finish();
        for (std::uint64_t i = 0; i < bits / 8; ++i) Bits(bytes[i], 8);
        if (bits % 8 != 0) Bits(bytes[bits / 8], static_cast<unsigned>(bits % 8));
    }
    // The bytes, the last one filled up with zero bits.
    const Bytes& Finish() {
        if (held_ > 0) bytes_.push_back(static_cast<std::uint8_t>(pending_));
        pending_ = 0;
        held_ = 0;
        return bytes_;
    }

private:
    Bytes bytes_;
    std::uint64_t pending_ = 0;  // held_ bits not yet in bytes_
    unsigned held_ = 0;
    std::uint64_t count_ = 0;  // bits written in all
};

}  // namespace

// Plans from this many operations on are written in parts side by side;
// the parts' bits are joined in order, so the file is the same.
constexpr std::size_t kWriteInPartsFrom = 1u << 18;
constexpr std::size_t kWriteParts = 8;

Bytes WritePatch(ByteView oldData, ByteView newData, const Plan& plan, const PatchFields& fields,
                 EncodeStats* stats) {
    const std::uint64_t n = newData.size();
    const unsigned b = plan.blockSize;
    const std::size_t count = plan.codes.size();
    auto lengthOf = [&](std::size_t j) {
        const std::uint64_t offset = std::uint64_t{j} * b;
        return static_cast<std::size_t>(n - offset < b ? n - offset : b);
    };

    // Where each part starts: its first operation, OLD's position, its first jump.
    struct Part {
        std::size_t first = 0;
        std::uint64_t pos = 0;
        std::size_t seekIndex = 0;
        BitWriter control{0};
        Bytes data;
        EncodeStats st;
    };
    const std::size_t partCount = count >= kWriteInPartsFrom ? kWriteParts : 1;
    std::vector<Part> parts(partCount);
    {
        std::uint64_t pos = 0;
        std::size_t seekIndex = 0;
        std::size_t j = 0;
        for (std::size_t p = 0; p < partCount; ++p) {
            const std::size_t first = count * p / partCount;
            for (; j < first; ++j) {
                const unsigned code = plan.codes[j];
                if (code == mdf::SeekOld) pos = plan.seekTargets[seekIndex++];
                if (code != mdf::CopyLiteral) pos += lengthOf(j);
            }
            parts[p].first = first;
            parts[p].pos = pos;
            parts[p].seekIndex = seekIndex;
        }
    }

    RunEach(partCount, [&](std::size_t p) {
        Part& part = parts[p];
        const std::size_t last = p + 1 < partCount ? parts[p + 1].first : count;
        BitWriter control((last - part.first) / 4 + 16);
        Bytes& data = part.data;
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
                case mdf::PatchOld:
                    ++st.patchOld;
                    for (std::size_t k = 0; k < len; ++k) {
                        const bool keep = oldData[pos + k] == block[k];
                        control.Bit(keep ? 1 : 0);
                        if (!keep) data.push_back(block[k]);
                    }
                    pos += len;
                    break;
                case mdf::SeekOld:
                    ++st.seekOld;
                    control.Bits24(plan.seekTargets[seekIndex]);
                    pos = plan.seekTargets[seekIndex] + std::uint64_t{len};
                    ++seekIndex;
                    break;
                default:
                    ++st.copyLiteral;
                    data.insert(data.end(), block, block + len);
                    break;
            }
        }
        part.control = std::move(control);
    });

    BitWriter control(0);
    std::size_t dataSize = 0;
    EncodeStats st;
    st.blockSize = plan.blockSize;
    for (Part& part : parts) {
        if (partCount == 1)
            control = std::move(part.control);
        else
            control.Append(part.control);
        dataSize += part.data.size();
        st.copyOld += part.st.copyOld;
        st.patchOld += part.st.patchOld;
        st.seekOld += part.st.seekOld;
        st.copyLiteral += part.st.copyLiteral;
    }

    const Bytes& ctl = control.Finish();
    const std::size_t strings = fields.ownerName.size() + fields.infoText1.size() +
                                fields.infoText2.size() + fields.infoText3.size();
    mdf::MdfHeader h{};
    std::memcpy(h.magic, mdf::kMagic, sizeof mdf::kMagic);
    std::memcpy(h.version, mdf::kVersion, sizeof mdf::kVersion);
    h.ownerNameLength = static_cast<std::uint8_t>(fields.ownerName.size());
    h.oldCrc = engine::Crc32Buffer(oldData.data(), oldData.size(), 0);
    h.infoText1Length = static_cast<std::uint8_t>(fields.infoText1.size());
    h.accessTime = fields.accessTime;
    h.modifyTime = fields.modifyTime;
    h.newCrc = engine::Crc32Buffer(newData.data(), newData.size(), 0);
    h.infoText2Length = static_cast<std::uint8_t>(fields.infoText2.size());
    h.blockSize = plan.blockSize;
    h.newSize = static_cast<std::uint32_t>(n);
    h.controlLength = static_cast<std::uint32_t>(ctl.size());
    h.operationCount = static_cast<std::uint32_t>(plan.codes.size());
    h.dataOffset = static_cast<std::uint32_t>(mdf::kHeaderSize + strings + ctl.size());
    h.infoText3Length = static_cast<std::uint16_t>(fields.infoText3.size());
    Bytes file(mdf::kHeaderSize);
    file.reserve(mdf::kHeaderSize + strings + ctl.size() + dataSize);
    mdf::EncodeHeader(h, file.data());
    for (const std::string* s : {&fields.ownerName, &fields.infoText1, &fields.infoText2, &fields.infoText3})
        file.insert(file.end(), s->begin(), s->end());
    file.insert(file.end(), ctl.begin(), ctl.end());
    // Each part's data goes as soon as it is in the file: the data section
    // (up to NEW's size) is held once, not three times.
    for (Part& part : parts) {
        file.insert(file.end(), part.data.begin(), part.data.end());
        Bytes().swap(part.data);
    }

    st.controlBytes = ctl.size();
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
    const detail::Plan best = detail::ChoosePlan(oldData, newData, sizes, progress);
    r.patch = detail::WritePatch(oldData, newData, best, fields, &r.stats);
    r.ok = true;
    return r;
}

}  // namespace tavisto::maker
