// tavisto check on a fuzzed MDF file, alone and against a fuzzed OLD.
//
// Input: the OLD length (2 bytes, little-endian), OLD, then the MDF file.
// Beyond never reading out of bounds, what check calls sound must be what the
// engine applies: a patch sound against OLD builds a NEW of newSize and
// newCrc, and OLD can only add the rules about OLD and the NEW it gives.
#include <algorithm>
#include <string>

#include "byte_order.h"
#include "fuzz_support.h"
#include "maker.h"
#include "patch_engine.h"

namespace engine = tavisto::engine;
namespace le = tavisto::le;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t oldLength = std::min<std::size_t>(le::Load16(data), size - 2);
    const fuzz::Bytes old(data + 2, data + 2 + oldLength);
    const fuzz::Bytes patch(data + 2 + oldLength, data + size);

    namespace maker = tavisto::maker;
    const maker::CheckReport alone = maker::CheckPatch(patch);
    const maker::ByteView oldView(old);
    const maker::CheckReport withOld = maker::CheckPatch(patch, &oldView);
    for (const auto& p : withOld.problems) FUZZ_CHECK(!p.rule.empty() && !p.message.empty());
    FUZZ_CHECK(withOld.controlBitsUsed <= 8 * patch.size());

    if (alone.sound()) {
        for (const auto& p : withOld.problems)
            FUZZ_CHECK(p.rule == "oldCrc" || p.rule == "oldRange" || p.rule == "newSize" || p.rule == "newCrc");
    }
    if (!withOld.sound()) return 0;
    FUZZ_CHECK(alone.sound());

    const fuzz::ScratchDir& dir = fuzz::ScratchDir::Get();
    static const std::string patchPath = dir.Path("check.mdf"), oldPath = dir.Path("check.old"),
                             newPath = dir.Path("check.new");
    fuzz::WriteFile(patchPath, patch.data(), patch.size());
    fuzz::WriteFile(oldPath, old.data(), old.size());
    // A file at NEW whose checksum is not newCrc, so the engine builds.
    const std::uint8_t stale[1] = {withOld.newCrc == fuzz::Crc32({'x'}) ? std::uint8_t{'y'} : std::uint8_t{'x'}};
    fuzz::WriteFile(newPath, stale, 1);
    FUZZ_CHECK(engine::ApplyPatch(patchPath.c_str(), oldPath.c_str(), newPath.c_str()) == engine::kPatchOk);
    fuzz::Bytes built;
    FUZZ_CHECK(fuzz::ReadFile(newPath, &built));
    FUZZ_CHECK(built.size() == withOld.newSize && fuzz::Crc32(built) == withOld.newCrc);
    return 0;
}
