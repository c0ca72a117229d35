// ApplyPatch on a fuzzed OLD file and a fuzzed MDF file.
//
// Input: a flags byte, the OLD length (2 bytes, little-endian), the OLD bytes,
// then the MDF file (the rest). A random header almost never carries the
// checksum of OLD, so the flags can ask for the oldCrc field to be fixed up:
// then the checks pass and the build itself runs on the fuzzed control stream
// and data section. newCrc stays as fuzzed.
//
// Besides the sanitizers, every input checks what ApplyPatch promises: the
// early results follow from the header in their fixed order, OLD and the MDF
// file are never written, NEW exists only after a build, a success means NEW
// has the recorded checksum and times, a nested call during the build is
// refused, and the engine is idle again afterwards.
#include <sys/stat.h>

#include <cstring>

#include "byte_order.h"
#include "fuzz_support.h"
#include "mdf_builder.h"
#include "patch_engine.h"

namespace engine = tavisto::engine;
namespace le = tavisto::le;

namespace {

constexpr std::uint8_t kFixOldCrc = 0x01;
constexpr std::uint8_t kCallback = 0x10;

// A header may ask for NEW of up to 4 GiB; the build would honestly write it,
// which measures the disk, not the decoder. Keep NEW below 64 KiB.
constexpr std::uint32_t kNewSizeMask = (1u << 16) - 1;

struct Paths {
    std::string patch, old, fresh, nested;
};

const Paths& Files() {
    static const Paths p = [] {
        const fuzz::ScratchDir& dir = fuzz::ScratchDir::Get();
        return Paths{dir.Path("patch.mdf"), dir.Path("old.bin"), dir.Path("new.bin"), dir.Path("nested.bin")};
    }();
    return p;
}

std::uint32_t g_callbackCalls = 0;

void DuringBuild() {
    ++g_callbackCalls;
    const Paths& p = Files();
    FUZZ_CHECK(engine::ApplyPatch(p.patch.c_str(), p.old.c_str(), p.nested.c_str()) == engine::kPatchBusy);
    FUZZ_CHECK(!fuzz::Exists(p.nested));
}

// What ApplyPatch must answer before it builds, from the header alone; 0 when
// the checks pass and the build runs. NEW does not exist beforehand, so its
// checksum reads as 0. A file cut inside its header is no MDF file.
engine::PatchResult EarlyResult(const fuzz::Bytes& h, std::size_t patchSize, std::uint32_t oldCrcOfFile) {
    if (patchSize < h.size()) return engine::kPatchInvalidMdf;
    if (std::memcmp(h.data(), "MDF\0", 4) != 0) return engine::kPatchInvalidMdf;
    if (std::memcmp(h.data() + 4, "1.50\0", 5) != 0) return engine::kPatchVersionMismatch;
    if (mdftest::GetLE(h, mdftest::field::kPasswordHash, 4) != 0) return engine::kPatchWrongPassword;
    if (mdftest::GetLE(h, mdftest::field::kNewCrc, 4) == 0) return engine::kPatchAlreadyPatched;
    if (mdftest::GetLE(h, mdftest::field::kOldCrc, 4) != oldCrcOfFile) return engine::kPatchIncorrectOld;
    return engine::kPatchOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t flags = data[0];
    const std::size_t oldLength = std::min<std::size_t>(le::Load16(data + 1), size - 3);
    const fuzz::Bytes old(data + 3, data + 3 + oldLength);
    fuzz::Bytes patch(data + 3 + oldLength, data + size);

    const std::uint32_t oldCrc = fuzz::Crc32(old);
    if ((flags & kFixOldCrc) != 0 && patch.size() >= mdftest::field::kOldCrc + 4)
        mdftest::PutLE(patch, mdftest::field::kOldCrc, oldCrc, 4);
    if (patch.size() >= mdftest::field::kNewSize + 4)
        mdftest::PutLE(patch, mdftest::field::kNewSize,
                       mdftest::GetLE(patch, mdftest::field::kNewSize, 4) & kNewSizeMask, 4);
    const fuzz::Bytes h = fuzz::HeaderOf(patch.data(), patch.size());

    const Paths& p = Files();
    fuzz::WriteFile(p.patch, patch.data(), patch.size());
    fuzz::WriteFile(p.old, old.data(), old.size());
    std::remove(p.fresh.c_str());

    const auto period = static_cast<std::int16_t>(1 << ((flags >> 1) & 7));
    g_callbackCalls = 0;
    engine::SetProgressCallback((flags & kCallback) != 0 ? &DuringBuild : nullptr, period);

    const engine::PatchResult r = engine::ApplyPatch(p.patch.c_str(), p.old.c_str(), p.fresh.c_str());

    const engine::PatchResult early = EarlyResult(h, patch.size(), oldCrc);
    const bool built = r == engine::kPatchOk || r == engine::kPatchNewCorrupted || r == engine::kPatchOutOfMemory;
    if (early != engine::kPatchOk) {
        FUZZ_CHECK(r == early);
        FUZZ_CHECK(g_callbackCalls == 0);
    } else {
        FUZZ_CHECK(built);
    }
    FUZZ_CHECK(fuzz::Exists(p.fresh) == built);

    const std::uint32_t operationCount = mdftest::GetLE(h, mdftest::field::kOperationCount, 4);
    // In 64 bits: 0xFFFFFFFF operations with a period of 1 would wrap the bound to 0.
    FUZZ_CHECK(g_callbackCalls <= std::uint64_t{operationCount} / static_cast<std::uint32_t>(period) + 1);
    if (operationCount == 0) FUZZ_CHECK(g_callbackCalls == 0);

    if (built) {
        // Before NEW is read back, which could move its access time.
        struct stat st;
        FUZZ_CHECK(::stat(p.fresh.c_str(), &st) == 0);
        FUZZ_CHECK(st.st_atim.tv_sec == static_cast<std::int32_t>(mdftest::GetLE(h, mdftest::field::kAccessTime, 4)));
        FUZZ_CHECK(st.st_mtim.tv_sec == static_cast<std::int32_t>(mdftest::GetLE(h, mdftest::field::kModifyTime, 4)));
        fuzz::Bytes made;
        FUZZ_CHECK(fuzz::ReadFile(p.fresh, &made));
        FUZZ_CHECK(made.size() <= mdftest::GetLE(h, mdftest::field::kNewSize, 4));
        if (r == engine::kPatchOk) FUZZ_CHECK(fuzz::Crc32(made) == mdftest::GetLE(h, mdftest::field::kNewCrc, 4));
        if (r == engine::kPatchNewCorrupted) FUZZ_CHECK(fuzz::Crc32(made) != mdftest::GetLE(h, mdftest::field::kNewCrc, 4));
        if (r == engine::kPatchOutOfMemory) FUZZ_CHECK(made.empty());
    }

    fuzz::Bytes after;
    FUZZ_CHECK(fuzz::ReadFile(p.old, &after) && after == old);
    FUZZ_CHECK(fuzz::ReadFile(p.patch, &after) && after == patch);

    // The busy mark is gone: the next apply gets as far as opening the patch.
    const std::string missing = p.patch + ".missing";
    FUZZ_CHECK(engine::ApplyPatch(missing.c_str(), p.old.c_str(), p.fresh.c_str()) == engine::kPatchCantOpenMdf);
    return 0;
}
