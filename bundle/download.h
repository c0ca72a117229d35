// The single download: the launcher (a Windows program of ours) with the
// installer folder packed into a PE section added at bundle time, the last
// of the image, so a signature made afterwards covers it and the loader maps
// it for the launcher to read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payload.h"

namespace tavisto::bundle {

// A 32-bit Windows program (PE32) with `payload` in a new last section named
// payload::kSectionName: its header fields (section count, image and data
// sizes, checksum) kept true; a signature of the launcher alone is taken
// off first (the download is signed as a whole). Refused, with the reason,
// for a program that is not PE32, has bytes after its last section other
// than a stripped program's COFF string table (an overlay, symbols), has no
// room for another section header, or already holds a payload.
bool AddPayloadSection(std::vector<std::uint8_t>* program, const std::vector<std::uint8_t>& payload,
                       std::string* error);

// Whether a program carries a certificate table (an Authenticode signature).
bool IsSignedProgram(const std::vector<std::uint8_t>& program);

// Writes the download to `path`: the launcher read from `launcher`, with
// `files` packed into it. False, with the reason, when it can't; a partial
// file may be left, which the caller removes.
bool WriteDownload(const std::string& launcher, const std::vector<payload::File>& files, const std::string& path,
                   std::string* error);

}  // namespace tavisto::bundle
