// ReadPatchInfo on a fuzzed MDF file.
//
// The record starts filled with a marker byte, so the checks can tell what
// the reader wrote: the result follows from the magic and version bytes, a
// refused file leaves the record alone, a version mismatch leaves the string
// fields alone, every text it writes is terminated inside its field and holds
// the bytes the file has at that place, and the numbers are the header's.
#include <cstring>

#include "fuzz_support.h"
#include "mdf_builder.h"
#include "patch_engine.h"

namespace engine = tavisto::engine;

namespace {

constexpr unsigned char kMarker = 0xA5;

bool IsLetter(std::uint8_t c, char upper) { return c == upper || c == upper - 'A' + 'a'; }

bool Untouched(const char* field, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (static_cast<unsigned char>(field[i]) != kMarker) return false;
    return true;
}

// The field holds the first k bytes of `source` and a zero right after them,
// for some k <= most. When the file has all the bytes asked for, k must be
// all of them; a file that ends early may give any shorter prefix.
void CheckText(const char* field, std::size_t capacity, const std::uint8_t* source, std::size_t wanted,
               std::size_t available) {
    FUZZ_CHECK(std::memchr(field, 0, capacity) != nullptr);
    const std::size_t most = std::min(wanted, available);
    if (available >= wanted) {
        FUZZ_CHECK(std::memcmp(field, source, wanted) == 0);
        FUZZ_CHECK(field[wanted] == '\0');
        return;
    }
    bool found = false;
    for (std::size_t k = 0; k <= most && !found; ++k) {
        if (field[k] == '\0') found = true;
        if (k < most && static_cast<std::uint8_t>(field[k]) != source[k]) break;
    }
    FUZZ_CHECK(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::ScratchDir::Get().Path("info.mdf");
    fuzz::WriteFile(path, data, size);

    engine::PatchInfo info;
    std::memset(&info, kMarker, sizeof info);
    const std::int16_t r = engine::ReadPatchInfo(path.c_str(), &info);

    const fuzz::Bytes h = fuzz::HeaderOf(data, size);
    const bool magic = IsLetter(h[0], 'M') && IsLetter(h[1], 'D') && IsLetter(h[2], 'F') && h[3] == 0;
    const bool version = std::memcmp(h.data() + 4, "1.50\0", 5) == 0;

    if (!magic) {
        FUZZ_CHECK(r == engine::kInfoNotMdf);
        FUZZ_CHECK(Untouched(reinterpret_cast<const char*>(&info), sizeof info));
        return 0;
    }
    FUZZ_CHECK(r == (version ? engine::kInfoRead : engine::kInfoVersionMismatch));

    FUZZ_CHECK(std::memchr(info.version, 0, sizeof info.version) != nullptr);
    if (version) {
        FUZZ_CHECK(std::strcmp(info.version, "1.50") == 0);
    } else {
        // Cut to the field or left empty; either way a prefix of the header's text.
        FUZZ_CHECK(std::memcmp(info.version, h.data() + 4, std::strlen(info.version)) == 0);
    }
    FUZZ_CHECK(info.oldCrc == mdftest::GetLE(h, mdftest::field::kOldCrc, 4));
    FUZZ_CHECK(info.blockSize == mdftest::GetLE(h, mdftest::field::kBlockSize, 2));
    FUZZ_CHECK(info.operationCount == mdftest::GetLE(h, mdftest::field::kOperationCount, 4));
    FUZZ_CHECK(info.passwordProtected == (mdftest::GetLE(h, mdftest::field::kPasswordHash, 4) != 0 ? 1 : 0));

    struct Text {
        const char* field;
        std::size_t capacity;
        std::size_t length;
    };
    const Text texts[] = {
        {info.ownerName, sizeof info.ownerName, mdftest::GetLE(h, mdftest::field::kOwnerNameLength, 1)},
        {info.infoText1, sizeof info.infoText1, mdftest::GetLE(h, mdftest::field::kInfoText1Length, 1)},
        {info.infoText2, sizeof info.infoText2, mdftest::GetLE(h, mdftest::field::kInfoText2Length, 1)},
        {info.infoText3, sizeof info.infoText3, mdftest::GetLE(h, mdftest::field::kInfoText3Length, 2)},
    };
    if (!version) {
        for (const Text& t : texts) FUZZ_CHECK(Untouched(t.field, t.capacity));
        return 0;
    }
    // The strings follow the header in file order; a field keeps what fits.
    std::size_t at = 128;
    for (const Text& t : texts) {
        const std::size_t wanted = std::min(t.length, t.capacity - 1);
        const std::size_t available = size > at ? size - at : 0;
        CheckText(t.field, t.capacity, data + std::min(at, size), wanted, available);
        at += t.length;
    }
    return 0;
}
