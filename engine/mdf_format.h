// The MDF 1.50 patch file layout: the 128-byte header and the fixed values the
// readers check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.h"

namespace tavisto::mdf {

// The header's fields at their file offsets. Filled from the file's bytes by
// DecodeHeader, never by copying them, so the host's byte order is not assumed.
#pragma pack(push, 1)
struct MdfHeader {
    std::uint8_t magic[4];        // "MDF" and a zero byte
    std::uint8_t version[5];      // "1.50" and a zero byte
    std::uint8_t reserved9;
    std::uint8_t ownerNameLength;
    std::uint32_t oldCrc;
    std::uint8_t reserved15[4];
    std::uint8_t infoText1Length;
    std::int32_t accessTime;      // seconds since 1970-01-01 UTC
    std::uint8_t reserved24[4];
    std::int32_t modifyTime;      // seconds since 1970-01-01 UTC
    std::uint32_t newCrc;
    std::uint8_t reserved36[4];
    std::uint8_t infoText2Length;
    std::uint16_t blockSize;
    std::uint32_t newSize;
    std::uint32_t controlLength;
    std::uint32_t operationCount;
    std::uint32_t dataOffset;
    std::uint16_t infoText3Length;
    std::uint32_t passwordHash;   // StringCrc32 of the password; 0 for none
    std::uint8_t reserved65[4];
    std::uint8_t reserved69;
    std::uint8_t reserved70[58];
};
#pragma pack(pop)

static_assert(sizeof(MdfHeader) == 128);
static_assert(offsetof(MdfHeader, ownerNameLength) == 10);
static_assert(offsetof(MdfHeader, oldCrc) == 11);
static_assert(offsetof(MdfHeader, infoText1Length) == 19);
static_assert(offsetof(MdfHeader, accessTime) == 20);
static_assert(offsetof(MdfHeader, modifyTime) == 28);
static_assert(offsetof(MdfHeader, newCrc) == 32);
static_assert(offsetof(MdfHeader, infoText2Length) == 40);
static_assert(offsetof(MdfHeader, blockSize) == 41);
static_assert(offsetof(MdfHeader, newSize) == 43);
static_assert(offsetof(MdfHeader, controlLength) == 47);
static_assert(offsetof(MdfHeader, operationCount) == 51);
static_assert(offsetof(MdfHeader, dataOffset) == 55);
static_assert(offsetof(MdfHeader, infoText3Length) == 59);
static_assert(offsetof(MdfHeader, passwordHash) == 61);
static_assert(offsetof(MdfHeader, reserved70) == 70);

inline constexpr std::size_t kHeaderSize = 128;
inline constexpr std::uint8_t kMagic[4] = {'M', 'D', 'F', 0};
inline constexpr std::uint8_t kVersion[5] = {'1', '.', '5', '0', 0};
inline constexpr std::size_t kVersionOffset = 4;

// Limits of a consistent file.
inline constexpr std::uint32_t kMaxBlockSize = 256;
inline constexpr std::uint32_t kMaxInfoText3Length = 2047;
inline constexpr std::uint32_t kSeekLimit = 1u << 24;  // SeekOld offsets are 24 bits

// Operation codes, first control bit high.
enum Operation : std::uint8_t { CopyOld = 0, PatchOld = 1, SeekOld = 2, CopyLiteral = 3 };

// Each integer field of the header becomes f(offset, size, value): the one
// list of them that decoding and encoding share. (Packed fields can't be bound
// to references, so each is passed by value and assigned back.)
template <typename F>
void MapIntegerFields(MdfHeader& h, F f) {
#define TAVISTO_MDF_FIELD(name) \
    h.name = static_cast<decltype(h.name)>(f(offsetof(MdfHeader, name), sizeof h.name, static_cast<std::uint64_t>(h.name)))
    TAVISTO_MDF_FIELD(ownerNameLength);
    TAVISTO_MDF_FIELD(oldCrc);
    TAVISTO_MDF_FIELD(infoText1Length);
    TAVISTO_MDF_FIELD(accessTime);
    TAVISTO_MDF_FIELD(modifyTime);
    TAVISTO_MDF_FIELD(newCrc);
    TAVISTO_MDF_FIELD(infoText2Length);
    TAVISTO_MDF_FIELD(blockSize);
    TAVISTO_MDF_FIELD(newSize);
    TAVISTO_MDF_FIELD(controlLength);
    TAVISTO_MDF_FIELD(operationCount);
    TAVISTO_MDF_FIELD(dataOffset);
    TAVISTO_MDF_FIELD(infoText3Length);
    TAVISTO_MDF_FIELD(passwordHash);
#undef TAVISTO_MDF_FIELD
}

// The header as the kHeaderSize bytes at `raw` give it; nothing is checked.
inline MdfHeader DecodeHeader(const std::uint8_t* raw) {
    MdfHeader h;
    std::memcpy(&h, raw, kHeaderSize);  // the byte fields and the reserved bytes
    MapIntegerFields(h, [raw](std::size_t offset, std::size_t size, std::uint64_t) {
        return le::Load(raw + offset, size);
    });
    return h;
}

// The kHeaderSize bytes of a header, for a writer.
inline void EncodeHeader(const MdfHeader& header, std::uint8_t* raw) {
    MdfHeader h = header;
    std::memcpy(raw, &h, kHeaderSize);
    MapIntegerFields(h, [raw](std::size_t offset, std::size_t size, std::uint64_t value) {
        le::Store(raw + offset, value, size);
        return value;
    });
}

inline std::uint64_t HeaderStringsLength(const MdfHeader& h) {
    return std::uint64_t{h.ownerNameLength} + h.infoText1Length + h.infoText2Length +
           h.infoText3Length;
}

// Offset of the first control byte.
inline std::uint64_t ControlOffset(const MdfHeader& h) {
    return kHeaderSize + HeaderStringsLength(h);
}

}  // namespace tavisto::mdf
