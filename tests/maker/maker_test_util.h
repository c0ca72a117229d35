// Helpers of the maker tests: reproducible data, and applying a made patch
// with the engine (the independent reader) to files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine_test_util.h"
#include "maker.h"
#include "patch_engine.h"
#include "random_bytes.h"

namespace makertest {

using tavisto::maker::Bytes;
using enginetest::TempFolder;

using testsupport::RandomBytes;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Slice(const Bytes& b, std::size_t from, std::size_t length) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// Applies `patch` to `old` with the engine and returns what it built; the
// engine's result goes to *result.
inline Bytes ApplyWithEngine(const TempFolder& dir, const Bytes& patch, const Bytes& old,
                             tavisto::engine::PatchResult* result) {
    const std::string p = dir.Put("patch.mdf", patch);
    const std::string o = dir.Put("old.bin", old);
    // A non-empty file at NEW, so that an empty NEW (CRC 0) is not taken as
    // already patched.
    const std::string n = dir.Put("new.bin", Bytes{0x55});
    *result = tavisto::engine::ApplyPatch(p.c_str(), o.c_str(), n.c_str());
    return enginetest::ReadBytes(n);
}

// Header bytes of a patch without header strings, and 2 control bits per block.
inline std::size_t AllCopyPatchSize(std::size_t newSize, std::size_t blockSize) {
    const std::size_t ops = (newSize + blockSize - 1) / blockSize;
    return 128 + (2 * ops + 7) / 8;
}

}  // namespace makertest
