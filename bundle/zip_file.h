// A zip archive in one fixed form, so that the same files always give the
// same bytes: entries in the order given, all with one time, deflated, no
// extra fields, no owner or host attributes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavisto::bundle {

struct ZipEntry {
    std::string name;  // '/' between folders
    std::vector<std::uint8_t> data;
};

// The MS-DOS date and time (UTC) a zip records for `time`, seconds since
// 1970, held to what a zip can hold (1980 to 2107): date in the high 16 bits.
std::uint32_t ZipDosTime(std::int64_t time);

// Writes the archive to `path`; false, with the reason, when it can't. A
// failed write may leave a partial file, which the caller removes.
bool WriteZipFile(const char* path, const std::vector<ZipEntry>& entries, std::int64_t time, std::string* error);

}  // namespace tavisto::bundle
