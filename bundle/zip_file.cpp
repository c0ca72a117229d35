#include "zip_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "byte_order.h"
#include "crc32.h"
#include "payload.h"
#include "runtime/runtime.h"

namespace tavisto::bundle {
namespace {

constexpr std::uint16_t kVersion = 20;  // 2.0: deflate; made by MS-DOS (high byte 0)
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint32_t kArchiveAttribute = 0x20;  // FILE_ATTRIBUTE_ARCHIVE, as Windows writes

// A zip's integers are little-endian, as the MDF format's.
void PutLittle(std::vector<std::uint8_t>& out, std::uint32_t v, std::size_t size) {
    const std::size_t at = out.size();
    out.resize(at + size);
    le::Store(out.data() + at, v, size);
}
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) { PutLittle(out, v, 2); }
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) { PutLittle(out, v, 4); }

}  // namespace

std::uint32_t ZipDosTime(std::int64_t time) {
    constexpr std::int64_t kFirst = 315532800;      // 1980-01-01 00:00:00
    constexpr std::int64_t kLast = 4354819198;      // 2107-12-31 23:59:58
    const runtime::CivilTime t = runtime::UtcCivilTime(std::clamp(time, kFirst, kLast));
    const std::uint32_t date = static_cast<std::uint32_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
    const std::uint32_t clock = static_cast<std::uint32_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
    return date << 16 | clock;
}

bool WriteZipFile(const char* path, const std::vector<ZipEntry>& entries, std::int64_t time, std::string* error) {
    const std::uint32_t dos = ZipDosTime(time);
    std::vector<std::uint8_t> archive, directory;
    for (const ZipEntry& e : entries) {
        std::vector<std::uint8_t> packed;
        if (e.data.size() > std::numeric_limits<std::uint32_t>::max() || e.name.size() > 0xFFFF ||
            archive.size() > std::numeric_limits<std::uint32_t>::max() || !payload::Deflate(e.data, &packed)) {
            *error = "can't pack " + e.name + " into a zip";
            return false;
        }
        const std::uint32_t crc = engine::Crc32Buffer(e.data.data(), e.data.size(), 0);
        const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());
        // The fields both headers share, from "version needed" to the name's length.
        auto common = [&](std::vector<std::uint8_t>& out) {
            Put16(out, kVersion);
            Put16(out, 0);  // flags: sizes known in advance, no data descriptor
            Put16(out, kDeflated);
            Put32(out, dos);  // time, then date
            Put32(out, crc);
            Put32(out, static_cast<std::uint32_t>(packed.size()));
            Put32(out, static_cast<std::uint32_t>(e.data.size()));
            Put16(out, static_cast<std::uint32_t>(e.name.size()));
            Put16(out, 0);  // no extra field
        };
        Put32(archive, 0x04034B50);
        common(archive);
        archive.insert(archive.end(), e.name.begin(), e.name.end());
        archive.insert(archive.end(), packed.begin(), packed.end());

        Put32(directory, 0x02014B50);
        Put16(directory, kVersion);  // made by: MS-DOS, so no host attributes
        common(directory);
        Put16(directory, 0);  // no comment
        Put16(directory, 0);  // disk 0
        Put16(directory, 0);  // no internal attributes
        Put32(directory, kArchiveAttribute);
        Put32(directory, offset);
        directory.insert(directory.end(), e.name.begin(), e.name.end());
    }
    if (entries.size() > 0xFFFF || archive.size() + directory.size() > std::numeric_limits<std::uint32_t>::max()) {
        *error = "too much for one zip";
        return false;
    }
    const std::uint32_t directoryOffset = static_cast<std::uint32_t>(archive.size());
    archive.insert(archive.end(), directory.begin(), directory.end());
    Put32(archive, 0x06054B50);
    Put16(archive, 0);
    Put16(archive, 0);
    Put16(archive, static_cast<std::uint32_t>(entries.size()));
    Put16(archive, static_cast<std::uint32_t>(entries.size()));
    Put32(archive, static_cast<std::uint32_t>(directory.size()));
    Put32(archive, directoryOffset);
    Put16(archive, 0);  // no comment

    return runtime::WriteWholeFile(path, archive, error);
}

}  // namespace tavisto::bundle
