#include <cstdio>
#include <cstring>

#include "engine_internal.h"
#include "patch_engine.h"
#include "runtime/runtime.h"

namespace tavisto::engine {

namespace {

bool IsLetter(std::uint8_t c, char upper) {
    return c == static_cast<std::uint8_t>(upper) || c == static_cast<std::uint8_t>(upper - 'A' + 'a');
}

// Reads up to `length` bytes into a field of `capacity` bytes, keeping what
// fits and always terminating right after the bytes read. Only the last string
// (infoText3, 16-bit length) can exceed its field, so nothing needs skipping.
void ReadText(std::FILE* f, char* field, std::size_t capacity, std::size_t length) {
    const std::size_t want = length < capacity ? length : capacity - 1;
    const std::size_t got = std::fread(field, 1, want, f);
    field[got] = '\0';
}

}  // namespace

std::int16_t ReadPatchInfo(const char* path, PatchInfo* info) {
    const tavisto::runtime::File file = tavisto::runtime::OpenRead(path);
    if (!file) {
        tavisto::runtime::NoteFailure("opening", path, tavisto::runtime::StreamReason());
        return kInfoCantOpen;
    }
    return ReadPatchInfoFrom(file.get(), info, nullptr);
}

std::int16_t ReadPatchInfoFrom(std::FILE* f, PatchInfo* info, mdf::MdfHeader* header) {
    // Header bytes the stream cannot deliver read as zeros.
    mdf::MdfHeader h;
    (void)detail::ReadHeader(f, &h);
    if (header != nullptr) *header = h;

    if (!IsLetter(h.magic[0], 'M') || !IsLetter(h.magic[1], 'D') || !IsLetter(h.magic[2], 'F') ||
        h.magic[3] != 0)
        return kInfoNotMdf;

    const bool versionMatches = std::memcmp(h.version, mdf::kVersion, sizeof mdf::kVersion) == 0;
    if (versionMatches) {
        ReadText(f, info->ownerName, sizeof info->ownerName, h.ownerNameLength);
        ReadText(f, info->infoText1, sizeof info->infoText1, h.infoText1Length);
        ReadText(f, info->infoText2, sizeof info->infoText2, h.infoText2Length);
        ReadText(f, info->infoText3, sizeof info->infoText3, h.infoText3Length);
    }

    // The version text, cut to the four characters the field holds.
    std::size_t n = 0;
    while (n < sizeof info->version - 1 && h.version[n] != 0) {
        info->version[n] = static_cast<char>(h.version[n]);
        ++n;
    }
    info->version[n] = '\0';
    info->oldCrc = h.oldCrc;
    info->blockSize = h.blockSize;
    info->operationCount = h.operationCount;
    info->passwordProtected = h.passwordHash != 0 ? 1 : 0;
    return versionMatches ? kInfoRead : kInfoVersionMismatch;
}

bool ReadPatchHeader(const char* path, mdf::MdfHeader* header) {
    const tavisto::runtime::File f = tavisto::runtime::OpenRead(path);
    if (!f) return false;
    const bool whole = detail::ReadHeader(f.get(), header);
    return whole;
}

namespace detail {

bool ReadHeader(std::FILE* file, mdf::MdfHeader* header) {
    std::uint8_t raw[mdf::kHeaderSize] = {};
    const bool whole = std::fread(raw, 1, sizeof raw, file) == sizeof raw;
    *header = mdf::DecodeHeader(raw);
    return whole;
}

}  // namespace detail

}  // namespace tavisto::engine
