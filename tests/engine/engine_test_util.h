// Helpers shared by the engine tests: the worked example, the engine's global
// settings put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_internal.h"
#include "mdf_builder.h"
#include "temp_folder.h"
#include "test_files.h"
#include "patch_engine.h"
#include "runtime/runtime.h"

namespace enginetest {

using mdftest::Bytes;
using mdftest::PatchBuilder;
using mdftest::PutLE;
using mdftest::ToBytes;
namespace field = mdftest::field;
namespace fs = std::filesystem;

// The worked example of the format, every byte written out by hand.
inline Bytes WorkedExampleBytes() {
    Bytes f(144, 0);
    const std::uint8_t head[] = {
        0x4D, 0x44, 0x46, 0x00, 0x31, 0x2E, 0x35, 0x30, 0x00, 0x00, 0x05, 0x1C, 0xB6, 0xDC, 0x68, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0xCA, 0x9A, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x00, 0xCA, 0x9A, 0x3B,
        0x58, 0x37, 0x45, 0x8F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x12, 0x00, 0x00, 0x00, 0x05,
        0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x8A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::uint8_t tail[] = {0x6F, 0x77, 0x6E, 0x65, 0x72, 0x58, 0x09, 0x00,
                                 0x00, 0x0C, 0x58, 0x59, 0x31, 0x32, 0x33, 0x34};
    std::copy(std::begin(head), std::end(head), f.begin());
    std::copy(std::begin(tail), std::end(tail), f.begin() + 128);
    return f;
}

inline constexpr std::int32_t kWorkedExampleTime = 1000000000;  // 00 CA 9A 3B

using testsupport::ReadBytes;
using testsupport::WriteAll;
using testsupport::TempFolder;

// Puts the engine's process-wide settings back whatever a test changed.
class EngineTest : public ::testing::Test {
protected:
    void TearDown() override {
        tavisto::engine::SetProgressCallback(nullptr, 100);
        tavisto::engine::detail::SetControlAllocator(nullptr);
        EXPECT_FALSE(tavisto::engine::detail::EngineBusy());
    }
};

template <typename P>
class EngineTestP : public EngineTest, public ::testing::WithParamInterface<P> {};

inline tavisto::runtime::FileTimes TimesOf(const std::string& path) {
    tavisto::runtime::FileTimes t;
    EXPECT_TRUE(tavisto::runtime::GetFileTimes(path.c_str(), &t)) << path;
    return t;
}

}  // namespace enginetest
