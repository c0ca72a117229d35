#include "download.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "runtime/runtime.h"

namespace tavisto::bundle {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint32_t kPayloadCharacteristics = 0x40000040;  // initialized data, read
constexpr int kCertificateDirectory = 4;

std::uint32_t Align(std::uint64_t value, std::uint32_t alignment) {
    return static_cast<std::uint32_t>((value + alignment - 1) / alignment * alignment);
}

// The headers of a PE32 image, where they lie in its bytes.
struct Headers {
    std::size_t coff = 0;      // the COFF file header, after "PE\0\0"
    std::size_t optional = 0;  // the optional header
    std::size_t sections = 0;  // the section table
    std::uint16_t sectionCount = 0;
    std::uint32_t directoryCount = 0;

    std::size_t Directory(int index) const { return optional + 96 + 8 * static_cast<std::size_t>(index); }
    std::size_t Section(std::size_t index) const { return sections + kSectionHeaderSize * index; }
};

std::uint32_t At32(const Bytes& b, std::size_t at) { return le::Load32(b.data() + at); }
std::uint16_t At16(const Bytes& b, std::size_t at) { return le::Load16(b.data() + at); }

bool ReadHeaders(const Bytes& b, Headers* h) {
    if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return false;
    const std::uint32_t pe = At32(b, 0x3C);
    if (pe > b.size() || b.size() - pe < 24 + 96 || std::memcmp(b.data() + pe, "PE\0\0", 4) != 0) return false;
    h->coff = pe + 4;
    h->optional = h->coff + 20;
    if (At16(b, h->optional) != 0x10B) return false;  // PE32
    h->sectionCount = At16(b, h->coff + 2);
    const std::size_t optionalSize = At16(b, h->coff + 16);
    h->directoryCount = At32(b, h->optional + 92);
    h->sections = h->optional + optionalSize;
    return h->directoryCount <= 16 && optionalSize >= 96 + 8 * h->directoryCount &&
           h->sections + kSectionHeaderSize * h->sectionCount <= b.size();
}

// The sum the loader checks for drivers and signing tools keep right
// (CheckSumMappedFile): 16-bit words with their carries, the field itself
// read as zero, plus the file's length.
std::uint32_t CheckSum(const Bytes& b, std::size_t field) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < b.size(); i += 2) {
        std::uint32_t word = i + 1 < b.size() ? le::Load16(b.data() + i) : b[i];
        if (i >= field && i < field + 4) word = 0;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + b.size());
}

}  // namespace

bool IsSignedProgram(const Bytes& program) {
    Headers h;
    return ReadHeaders(program, &h) && h.directoryCount > kCertificateDirectory &&
           At32(program, h.Directory(kCertificateDirectory) + 4) != 0;
}

bool AddPayloadSection(Bytes* program, const Bytes& payload, std::string* error) {
    Bytes& b = *program;
    Headers h;
    if (!ReadHeaders(b, &h)) {
        *error = "the launcher is not a 32-bit Windows program";
        return false;
    }
    // A stripped program keeps the COFF string table that long section names
    // (.gnu_debuglink) point into, after its sections and with no symbols.
    const std::uint32_t strings = At32(b, h.coff + 8);
    if (At32(b, h.coff + 12) != 0) {
        *error = "the launcher carries COFF symbols; give the stripped program";
        return false;
    }
    const std::uint32_t sectionAlignment = At32(b, h.optional + 32), fileAlignment = At32(b, h.optional + 36);
    const std::uint32_t headersSize = At32(b, h.optional + 60);
    if (sectionAlignment == 0 || fileAlignment == 0) {
        *error = "the launcher's alignments are not those of a linked program";
        return false;
    }
    std::uint64_t rawEnd = headersSize, imageEnd = 0;
    std::size_t firstRaw = b.size();
    for (std::size_t i = 0; i < h.sectionCount; ++i) {
        const std::size_t s = h.Section(i);
        if (std::memcmp(b.data() + s, payload::kSectionName, sizeof payload::kSectionName) == 0) {
            *error = "the launcher holds a payload already";
            return false;
        }
        const std::uint32_t virtualSize = At32(b, s + 8), address = At32(b, s + 12);
        const std::uint32_t rawSize = At32(b, s + 16), rawAt = At32(b, s + 20);
        imageEnd = std::max<std::uint64_t>(imageEnd, std::uint64_t{address} + std::max(virtualSize, rawSize));
        if (rawSize != 0) {
            rawEnd = std::max<std::uint64_t>(rawEnd, std::uint64_t{rawAt} + rawSize);
            firstRaw = std::min<std::size_t>(firstRaw, rawAt);
        }
    }
    if (rawEnd > b.size() || rawEnd % fileAlignment != 0 || (strings != 0 && strings != rawEnd)) {
        *error = "the launcher's sections are not laid out as a linker lays them out";
        return false;
    }
    std::uint64_t end = rawEnd;  // of the sections and the string table
    if (strings != 0) end = b.size() - rawEnd >= 4 ? rawEnd + std::uint64_t{At32(b, rawEnd)} : b.size() + 1;
    // A signature of the launcher alone is dropped: bundle signs the download.
    const std::size_t certificates = h.Directory(kCertificateDirectory);
    if (IsSignedProgram(b)) {
        const std::uint32_t at = At32(b, certificates), size = At32(b, certificates + 4);
        if (at < end || std::uint64_t{at} + size != b.size()) {
            *error = "the launcher's signature is not at its end";
            return false;
        }
        b.resize(at);
        le::Store(b.data() + certificates, 0, 8);
    }
    if (end > b.size() || (b.size() - end) >= 8 ||
        std::any_of(b.begin() + static_cast<long>(end), b.end(), [](std::uint8_t c) { return c != 0; })) {
        *error = "the launcher has bytes after its last section";
        return false;
    }
    b.resize(end);
    const std::size_t header = h.Section(h.sectionCount);
    if (header + kSectionHeaderSize > std::min<std::size_t>(headersSize, firstRaw) ||
        std::any_of(b.begin() + static_cast<long>(header), b.begin() + static_cast<long>(header + kSectionHeaderSize),
                    [](std::uint8_t c) { return c != 0; })) {
        *error = "the launcher has no room for another section header";
        return false;
    }
    const std::uint32_t address = Align(imageEnd, sectionAlignment);
    const std::uint32_t rawSize = Align(payload.size(), fileAlignment);
    const std::uint64_t newImageSize = std::uint64_t{address} + Align(payload.size(), sectionAlignment);
    if (payload.empty() || newImageSize > 0x7FFFFFFF || std::uint64_t{b.size()} + rawSize > 0x7FFFFFFF) {
        *error = "the payload does not fit into a 32-bit program";
        return false;
    }
    std::memcpy(b.data() + header, payload::kSectionName, sizeof payload::kSectionName);
    le::Store(b.data() + header + 8, payload.size(), 4);  // virtual size: the payload's own length
    le::Store(b.data() + header + 12, address, 4);
    le::Store(b.data() + header + 16, rawSize, 4);
    le::Store(b.data() + header + 20, rawEnd, 4);
    le::Store(b.data() + header + 36, kPayloadCharacteristics, 4);
    le::Store(b.data() + h.coff + 2, h.sectionCount + 1u, 2);
    le::Store(b.data() + h.optional + 56, newImageSize, 4);
    le::Store(b.data() + h.optional + 8, At32(b, h.optional + 8) + std::uint64_t{rawSize}, 4);  // initialized data
    // The payload goes where the sections end; the string table moves after it.
    const Bytes stringTable(b.begin() + static_cast<long>(rawEnd), b.end());
    b.resize(rawEnd);
    b.insert(b.end(), payload.begin(), payload.end());
    b.resize(b.size() + (rawSize - payload.size()), 0);
    if (strings != 0) le::Store(b.data() + h.coff + 8, b.size(), 4);
    b.insert(b.end(), stringTable.begin(), stringTable.end());
    le::Store(b.data() + h.optional + 64, CheckSum(b, h.optional + 64), 4);
    return true;
}

bool WriteDownload(const std::string& launcher, const std::vector<payload::File>& files, const std::string& path,
                   std::string* error) {
    Bytes program, packed;
    if (!runtime::ReadWholeFile(launcher.c_str(), &program, error)) return false;
    if (!payload::Pack(files, &packed, error)) return false;
    if (!AddPayloadSection(&program, packed, error)) {
        *error = launcher + ": " + *error;
        return false;
    }
    return runtime::WriteWholeFile(path.c_str(), program, error);
}

}  // namespace tavisto::bundle
