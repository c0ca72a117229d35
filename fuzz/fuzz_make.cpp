// The encoder's round trip on fuzzed OLD and NEW.
//
// Input: a block size byte (0: the maker chooses; 255: 256; else itself),
// the OLD length (2 bytes, little-endian), OLD, then NEW. The patch must be
// sound, no larger than the all-literal patch of its block size, and the
// engine must rebuild NEW from it byte for byte.
#include <algorithm>
#include <string>

#include "byte_order.h"
#include "fuzz_support.h"
#include "maker.h"
#include "patch_engine.h"

namespace engine = tavisto::engine;
namespace le = tavisto::le;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const unsigned blockSize = data[0] == 255 ? 256u : data[0];
    const std::size_t oldLength = std::min<std::size_t>(le::Load16(data + 1), size - 3);
    const fuzz::Bytes old(data + 3, data + 3 + oldLength);
    const fuzz::Bytes neu(data + 3 + oldLength, data + size);

    namespace maker = tavisto::maker;
    const maker::MadePatch r = maker::MakePatch(old, neu, maker::PatchFields{}, blockSize);
    FUZZ_CHECK(r.ok);
    if (blockSize != 0) FUZZ_CHECK(r.stats.blockSize == blockSize);
    const std::size_t ops = (neu.size() + r.stats.blockSize - 1) / r.stats.blockSize;
    FUZZ_CHECK(r.patch.size() <= 128 + (2 * ops + 7) / 8 + neu.size());

    const maker::ByteView oldView(old);
    const maker::CheckReport check = maker::CheckPatch(r.patch, &oldView);
    FUZZ_CHECK(check.sound());
    FUZZ_CHECK(check.producedSize == neu.size() && check.producedCrc == fuzz::Crc32(neu));

    const fuzz::ScratchDir& dir = fuzz::ScratchDir::Get();
    static const std::string patchPath = dir.Path("make.mdf"), oldPath = dir.Path("make.old"),
                             newPath = dir.Path("make.new");
    fuzz::WriteFile(patchPath, r.patch.data(), r.patch.size());
    fuzz::WriteFile(oldPath, old.data(), old.size());
    const std::uint8_t stale[1] = {fuzz::Crc32(neu) == fuzz::Crc32({'x'}) ? std::uint8_t{'y'} : std::uint8_t{'x'}};
    fuzz::WriteFile(newPath, stale, 1);
    FUZZ_CHECK(engine::ApplyPatch(patchPath.c_str(), oldPath.c_str(), newPath.c_str()) == engine::kPatchOk);
    fuzz::Bytes built;
    FUZZ_CHECK(fuzz::ReadFile(newPath, &built));
    FUZZ_CHECK(built == neu);
    return 0;
}
