// Maker internals shared by its own sources and reached by its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "maker.h"

namespace tavisto::maker::detail {

// One operation per NEW block; SeekOld targets in block order.
struct Plan {
    std::uint16_t blockSize = 0;
    std::vector<std::uint8_t> codes;
    std::vector<std::uint32_t> seekTargets;
    std::uint64_t costBits = 0;  // control bits + 8 x data bytes, as the encoder counted
};

// Finds the operations by a dynamic programme over OLD positions, for each
// block size given (each 1 to 256), and keeps the smallest result; on a tie
// the earlier size.
Plan ChoosePlan(ByteView oldData, ByteView newData, std::span<const unsigned> blockSizes,
                const MakeProgress& progress = {});

// The MDF file for a plan; stats receive the operation counts and sizes.
Bytes WritePatch(ByteView oldData, ByteView newData, const Plan& plan, const PatchFields& fields,
                 EncodeStats* stats);

// Receives NEW block by block as a check decodes the patch against OLD.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    virtual void Block(const std::uint8_t* bytes, std::size_t size) = 0;
};

CheckReport CheckPatchInto(ByteView patch, const ByteView* oldData, BlockSink* sink);

}  // namespace tavisto::maker::detail
