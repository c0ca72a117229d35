// Checks an MDF file against the consistency rules of the format. Nothing in
// the file is trusted: the header's lengths and counts are compared with the
// bytes the file holds before anything is read by them, the decoding loop
// ends when the control bits run out, and NEW is never held (its bytes go to
// a sink as they are produced).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "crc32.h"
#include "maker_internal.h"
#include "mdf_format.h"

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

std::string Hex(std::uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
    return text;
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

class BitReader {
public:
    BitReader(const std::uint8_t* bytes, std::uint64_t size) : bytes_(bytes), bits_(size * 8) {}

    bool Has(std::uint64_t n) const { return bits_ - used_ >= n; }
    unsigned Bit() {
        const unsigned b = (bytes_[used_ >> 3] >> (used_ & 7u)) & 1u;
        ++used_;
        return b;
    }
    std::uint32_t Bits24() {
        std::uint32_t v = 0;
        for (int i = 0; i < 24; ++i) v |= std::uint32_t{Bit()} << i;
        return v;
    }
    std::uint64_t used() const { return used_; }

private:
    const std::uint8_t* bytes_;
    std::uint64_t bits_;
    std::uint64_t used_ = 0;
};

class CrcSink : public BlockSink {
public:
    void Block(const std::uint8_t* bytes, std::size_t size) override { crc = Crc32Buffer(bytes, size, crc); }
    std::uint32_t crc = 0;
};

}  // namespace

CheckReport CheckPatchInto(ByteView patch, const ByteView* oldData, BlockSink* sink) {
    CheckReport r;
    r.fileSize = patch.size();
    r.oldGiven = oldData != nullptr;
    auto problem = [&r](const char* rule, std::string message) {
        r.problems.push_back({rule, std::move(message)});
    };

    if (patch.size() < mdf::kHeaderSize) {
        problem("header", "the file is " + Num(patch.size()) + " bytes, shorter than the 128-byte header");
        return r;
    }
    MdfHeader h;
    std::memcpy(&h, patch.data(), sizeof h);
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
        problem("passwordHash", "the patch has a password (passwordHash " + Hex(h.passwordHash) +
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

    // Decode what the file holds of the control stream.
    const std::uint64_t controlHeld = std::min<std::uint64_t>(h.controlLength, patch.size() - controlOffset);
    BitReader bits(patch.data() + controlOffset, controlHeld);
    const std::uint64_t oldSize = oldData != nullptr ? oldData->size() : 0;
    const std::uint8_t* oldp = oldData != nullptr ? oldData->data() : nullptr;
    bool producing = oldData != nullptr;
    std::uint64_t produced = 0;
    std::uint64_t dataPos = h.dataOffset;
    std::uint64_t oldPos = 0;
    std::uint32_t rangeErrors = 0;
    std::string firstRangeError;
    // A block is at most blockSize (at most 65535) and, for PatchOld, no
    // longer than the control bits held.
    Bytes keepBits(static_cast<std::size_t>(std::min<std::uint64_t>(h.blockSize, controlHeld * 8)));
    Bytes blockBuffer;
    if (producing) blockBuffer.resize(h.blockSize);
    CrcSink crc;

    std::uint32_t i = 0;
    bool stopped = false;
    for (; i < h.operationCount; ++i) {
        if (!bits.Has(2)) {
            stopped = true;
            break;
        }
        const unsigned code = bits.Bit() << 1 | bits.Bit();
        const std::uint64_t remaining = h.newSize - produced;
        const auto len = static_cast<std::size_t>(remaining < h.blockSize ? remaining : h.blockSize);
        if (code == mdf::PatchOld && !bits.Has(len)) {
            stopped = true;
            break;
        }
        if (code == mdf::SeekOld) {
            if (!bits.Has(24)) {
                stopped = true;
                break;
            }
            oldPos = bits.Bits24();
        }
        std::size_t replaced = 0;
        if (code == mdf::PatchOld) {
            for (std::size_t k = 0; k < len; ++k) {
                keepBits[k] = static_cast<std::uint8_t>(bits.Bit());
                replaced += keepBits[k] == 0;
            }
        }

        switch (code) {
            case mdf::CopyOld: ++r.copyOld; break;
            case mdf::PatchOld: ++r.patchOld; break;
            case mdf::SeekOld: ++r.seekOld; break;
            default: ++r.copyLiteral; break;
        }
        const std::uint64_t dataNeeded = code == mdf::CopyLiteral ? len : replaced;
        const bool readsOld = code != mdf::CopyLiteral;

        if (oldData != nullptr && readsOld && oldPos + len > oldSize) {
            if (rangeErrors++ == 0)
                firstRangeError = "operation " + Num(i + 1) + " (" + OperationName(code) +
                                  ") reads OLD bytes " + Num(oldPos) + " to " + Num(oldPos + len) +
                                  ", past OLD's end at " + Num(oldSize);
            producing = false;
        }
        if (producing && dataPos + dataNeeded > patch.size()) producing = false;
        // Blocks past newSize are empty (and OLD may be too).
        if (producing && len > 0) {
            const std::uint8_t* out = nullptr;
            if (code == mdf::CopyLiteral) {
                out = patch.data() + dataPos;
            } else if (code == mdf::PatchOld) {
                std::memcpy(blockBuffer.data(), oldp + oldPos, len);
                auto d = static_cast<std::size_t>(dataPos);
                for (std::size_t k = 0; k < len; ++k)
                    if (keepBits[k] == 0) blockBuffer[k] = patch[d++];
                out = blockBuffer.data();
            } else {
                out = oldp + oldPos;
            }
            crc.Block(out, len);
            if (sink != nullptr) sink->Block(out, len);
        }
        if (readsOld) oldPos += len;
        dataPos += dataNeeded;
        r.dataBytesUsed += dataNeeded;
        produced += len;
    }
    r.operationsDecoded = i;
    r.controlBitsUsed = bits.used();
    r.decoded = !stopped;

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
    if (const std::uint32_t oldCrc = Crc32Buffer(oldp, oldSize, 0); oldCrc != h.oldCrc)
        problem("oldCrc", "OLD's CRC-32 is " + Hex(oldCrc) + "; oldCrc is " + Hex(h.oldCrc));
    if (rangeErrors > 0) {
        problem("oldRange", firstRangeError +
                                (rangeErrors > 1 ? " (and " + Num(rangeErrors - 1) + " more operations)" : ""));
        return r;
    }
    if (!producing) return r;  // the data section is short, reported above
    r.newProduced = true;
    r.producedSize = produced;
    r.producedCrc = crc.crc;
    if (produced != h.newSize)
        problem("newSize", "the operations produce " + Num(produced) + " bytes; newSize is " + Num(h.newSize));
    else if (crc.crc != h.newCrc)
        problem("newCrc", "the NEW produced from OLD has the CRC-32 " + Hex(crc.crc) + "; newCrc is " + Hex(h.newCrc));
    return r;
}

}  // namespace tavisto::maker::detail

namespace tavisto::maker {

CheckReport CheckPatch(ByteView patch, const ByteView* oldData) {
    return detail::CheckPatchInto(patch, oldData, nullptr);
}

}  // namespace tavisto::maker
