// CRC-32 (reflected, polynomial 0xEDB88320) by its definition, one bit at a
// time: the oracle the tests hold the engine's table-driven checksum to, so it
// shares no code and no table with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// Folds one byte into a finished CRC (inverted in and out), as the engine's
// Crc32Update does.
inline std::uint32_t ReferenceCrc32Update(std::uint8_t byte, std::uint32_t crc) {
    std::uint32_t r = ~crc ^ byte;
    for (int k = 0; k < 8; ++k) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    return ~r;
}

inline std::uint32_t ReferenceCrc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    for (std::size_t i = 0; i < size; ++i) crc = ReferenceCrc32Update(data[i], crc);
    return crc;
}

inline std::uint32_t ReferenceCrc32(const std::vector<std::uint8_t>& data) {
    return ReferenceCrc32(data.data(), data.size());
}

}  // namespace testsupport
