// CRC-32 (ISO-HDLC: reflected 0xEDB88320, initial all ones, final complement).
// Values are always held in finished form, so any value can be continued with
// more bytes; the value of no bytes is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tavisto::engine {

// The value with one byte appended; only the low 8 bits of `byte` count.
std::uint32_t Crc32Update(int byte, std::uint32_t crc);

// The value with `size` bytes appended; equal to folding them one by one
// through Crc32Update, several bytes per step.
std::uint32_t Crc32Buffer(const void* data, std::size_t size, std::uint32_t crc);

// CRC-32 of a file's whole contents, in constant memory; 0 when it cannot be
// opened. A read error ends the sum as end of file would.
std::uint32_t FileCrc32(const char* path);

// The same of a file already open, from its first byte wherever its position
// stands (read by position; a pipe from where it stands). The position is
// left undefined.
std::uint32_t OpenFileCrc32(std::FILE* file);

// CRC-32 of a zero-terminated string, the terminator excluded.
std::uint32_t StringCrc32(const char* text);

// The index-mixed hash of a password; its low 8 bits are the control key byte.
std::uint32_t KeyHash(const char* text);

// Entry n of the standard lookup table.
std::uint32_t Crc32TableEntry(std::uint8_t n);

// A checksum as people and scripts read it: eight upper-case hex digits.
std::string Crc32Text(std::uint32_t crc);

}  // namespace tavisto::engine
