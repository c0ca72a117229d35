// The installer folder packed into the single download: a directory of its
// files, each file's deflated bytes, and a CRC-32 over all of it. Written by
// `tavisto bundle --download` into a section of the launcher's own; read by
// the launcher from its mapped image. Portable, so the reader is tested and
// fuzzed natively.
//
// Layout (little-endian):
//   0   8  kMagic
//   8   4  the payload's whole length, this CRC's four bytes included
//   12  4  the number of files
//   16     per file: size (4), CRC-32 (4), deflated size (4), name length (1), name
//          then each file's raw deflate stream, in directory order
//   end-4  CRC-32 of every byte before it
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavisto::payload {

// The PE section of the launcher that holds the payload (at most 8 bytes).
inline constexpr char kSectionName[] = ".tvpack";
inline constexpr std::uint8_t kMagic[8] = {'T', 'V', 'P', 'A', 'C', 'K', 1, 0};
inline constexpr std::size_t kMaxFiles = 16;
inline constexpr std::size_t kMaxNameLength = 64;
inline constexpr std::uint32_t kMaxFileSize = 1u << 30;

using ByteSpan = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// One file as the directory records it.
struct Entry {
    std::string name;
    std::uint32_t size = 0;        // its bytes, unpacked
    std::uint32_t crc = 0;         // their CRC-32
    std::uint32_t packedSize = 0;  // the deflate stream's bytes
    std::size_t packedAt = 0;      // where that stream starts in the payload
};

enum class ReadResult {
    kOk,
    kTruncated,  // shorter than it says it is
    kDamaged,    // its CRC-32 does not match
    kMalformed,  // not a payload, or a directory that breaks a rule
};

// A file name the launcher may create in its folder: 1 to kMaxNameLength
// letters, digits, '.', '-' and '_', not starting or ending with '.', and no
// device name of Windows (CON, NUL, COM1, ...) with or without an extension.
bool IsPlainName(std::string_view name);

// The directory of `payload`: its length and CRC-32 checked first, then every
// entry's bounds and name; no two names equal ignoring case. `entries` holds
// them only with kOk.
ReadResult ReadDirectory(ByteSpan payload, std::vector<Entry>* entries);

// Receives unpacked bytes; false stops the unpacking.
using Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// Inflates `entry` from `payload` into `sink`, a piece of at most 64 KiB at a
// time: true only when its stream ends exactly at its deflated size and gives
// exactly `entry.size` bytes with CRC-32 `entry.crc`. Never writes more than
// `entry.size` bytes to the sink, whatever the stream holds.
bool Unpack(ByteSpan payload, const Entry& entry, const Sink& sink);

// A file to pack.
struct File {
    std::string name;
    Bytes data;
};

// Raw deflate (no zlib header) at the highest level; the same zlib gives the
// same bytes for the same input. False when zlib fails.
bool Deflate(ByteSpan in, Bytes* out);

// The payload of `files`, in the order given; false, with the reason, for a
// name or a size the reader would refuse.
bool Pack(const std::vector<File>& files, Bytes* payload, std::string* error);

}  // namespace tavisto::payload
