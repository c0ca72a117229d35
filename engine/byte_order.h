// The MDF format's integers are little-endian and unaligned. Every read and
// write of one, in the engine, the maker, the tests and the tools, goes
// through these helpers, so the host's byte order is known in one place.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavisto::le {

// The `size` bytes at p (at most 8) as an unsigned integer, the first byte lowest.
constexpr std::uint64_t Load(const std::uint8_t* p, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

// The low `size` bytes of value (at most 8) at p, the lowest first.
constexpr void Store(std::uint8_t* p, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// One load where the host is little-endian, else byte by byte: the hot loops
// (the apply's control reader, the CRC-32's slices) take their words this way.
template <typename Word>
inline Word LoadWord(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        Word v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        return static_cast<Word>(Load(p, sizeof(Word)));
    }
}

inline std::uint16_t Load16(const std::uint8_t* p) { return LoadWord<std::uint16_t>(p); }
inline std::uint32_t Load32(const std::uint8_t* p) { return LoadWord<std::uint32_t>(p); }
inline std::uint64_t Load64(const std::uint8_t* p) { return LoadWord<std::uint64_t>(p); }

}  // namespace tavisto::le
