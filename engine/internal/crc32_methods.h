// The folding methods behind Crc32Buffer and FileCrc32, for the tests and
// benchmarks that compare them. Every method gives the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavisto::engine::detail {

enum class Crc32Method {
    kTables,  // slicing by 16 bytes; every processor
    kClmul,   // carry-less multiplication folding; x86 processors with PCLMULQDQ
};

bool Crc32MethodAvailable(Crc32Method method);

// Crc32Buffer through the given method; an unavailable one falls back to kTables.
std::uint32_t Crc32BufferWith(Crc32Method method, const void* data, std::size_t size, std::uint32_t crc);

// The CRC-32 of two byte strings one after the other, from the value of each
// and the length of the second.
std::uint32_t Crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

// Allocates the buffer of one range of a threaded FileCrc32 (released with
// delete[]); nullptr stands for no memory, and the sum then reads the whole
// file in one pass. Called from several threads at once. Passing nullptr
// restores the default.
using RangeBufferAllocator = unsigned char* (*)(std::size_t size);
void SetRangeBufferAllocator(RangeBufferAllocator allocator);

// FileCrc32 read in the given number of ranges, each in its own thread, as
// FileCrc32 does for large files; 1 reads it in one pass.
std::uint32_t FileCrc32InRanges(const char* path, unsigned ranges);

}  // namespace tavisto::engine::detail
