#include "payload.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "buffer_view.h"
#include "byte_order.h"
#include "crc32.h"
#include "runtime/runtime.h"

namespace tavisto::payload {
namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kEntryFixedSize = 13;
constexpr std::size_t kPiece = 64 * 1024;

bool IsDeviceName(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == device) return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
           stem[3] <= '9';
}

}  // namespace

bool IsPlainName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength || name.front() == '.' || name.back() == '.') return false;
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
    return plain && !IsDeviceName(name);
}

ReadResult ReadDirectory(ByteSpan bytes, std::vector<Entry>* entries) {
    entries->clear();
    const mdf::BufferView payload(bytes);
    const std::uint8_t* head = payload.At(0, kHeaderSize);
    if (head == nullptr) return payload.size() >= sizeof kMagic && std::memcmp(payload.data(), kMagic, sizeof kMagic) == 0
                                    ? ReadResult::kTruncated
                                    : ReadResult::kMalformed;
    if (std::memcmp(head, kMagic, sizeof kMagic) != 0) return ReadResult::kMalformed;
    const std::uint32_t length = le::Load32(head + 8);
    if (length < kHeaderSize + 4) return ReadResult::kMalformed;
    if (length > payload.size()) return ReadResult::kTruncated;
    const std::uint32_t stored = le::Load32(payload.data() + length - 4);
    if (engine::Crc32Buffer(payload.data(), length - 4, 0) != stored) return ReadResult::kDamaged;

    // From here the bytes are as they were written; the bounds are checked all the same.
    const mdf::BufferView body = payload.Sub(0, length - 4);
    const std::uint32_t count = le::Load32(head + 12);
    if (count == 0 || count > kMaxFiles) return ReadResult::kMalformed;
    std::vector<Entry> found;
    std::size_t at = kHeaderSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* fixed = body.At(at, kEntryFixedSize);
        if (fixed == nullptr) return ReadResult::kMalformed;
        Entry e;
        e.size = le::Load32(fixed);
        e.crc = le::Load32(fixed + 4);
        e.packedSize = le::Load32(fixed + 8);
        const std::size_t nameLength = fixed[12];
        const std::uint8_t* name = body.At(at + kEntryFixedSize, nameLength);
        if (name == nullptr) return ReadResult::kMalformed;
        e.name.assign(reinterpret_cast<const char*>(name), nameLength);
        if (!IsPlainName(e.name) || e.size > kMaxFileSize) return ReadResult::kMalformed;
        for (const Entry& other : found)
            if (runtime::EqualsIgnoreCase(other.name.c_str(), e.name.c_str())) return ReadResult::kMalformed;
        at += kEntryFixedSize + nameLength;
        found.push_back(std::move(e));
    }
    for (Entry& e : found) {
        if (!body.Covers(at, e.packedSize)) return ReadResult::kMalformed;
        e.packedAt = at;
        at += e.packedSize;
    }
    if (at != body.size()) return ReadResult::kMalformed;
    *entries = std::move(found);
    return ReadResult::kOk;
}

bool Unpack(ByteSpan bytes, const Entry& entry, const Sink& sink) {
    const mdf::BufferView payload(bytes);
    const std::uint8_t* packed = payload.At(entry.packedAt, entry.packedSize);
    if (packed == nullptr) return false;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(packed);
    z.avail_in = entry.packedSize;
    std::vector<std::uint8_t> piece(kPiece);
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    int r = Z_OK;
    bool sunk = true;
    while (r == Z_OK && sunk) {
        z.next_out = piece.data();
        z.avail_out = static_cast<uInt>(piece.size());
        r = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = piece.size() - z.avail_out;
        // A stream that makes no progress (input used up before its end) stops here too.
        if (r == Z_BUF_ERROR || (r == Z_OK && got == 0 && z.avail_in == 0)) break;
        if (r != Z_OK && r != Z_STREAM_END) break;
        if (got > entry.size - produced) {
            r = Z_DATA_ERROR;
            break;
        }
        produced += got;
        crc = engine::Crc32Buffer(piece.data(), got, crc);
        if (got != 0) sunk = sink(piece.data(), got);
    }
    inflateEnd(&z);
    return sunk && r == Z_STREAM_END && z.avail_in == 0 && produced == entry.size && crc == entry.crc;
}

}  // namespace tavisto::payload
