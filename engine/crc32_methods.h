// The folding methods behind Crc32Buffer and FileCrc32, for the tests and
// benchmarks that compare them. Every method gives the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine_detail {

enum class Crc32Method {
    kTables,  // slicing by 16 bytes; every processor
    kClmul,   // carry-less multiplication folding; x86 processors with PCLMULQDQ
};

bool Crc32MethodAvailable(Crc32Method method);

// Crc32Buffer through the given method; an unavailable one falls back to kTables.
std::uint32_t Crc32BufferWith(Crc32Method method, const void* data, std::size_t size, std::uint32_t crc);

}  // namespace engine_detail
