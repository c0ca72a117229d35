// Helpers shared by the engine tests: a private directory per test, whole-file
// reads and writes, the engine's global settings put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "engine_internal.h"
#include "mdf_builder.h"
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

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        static const unsigned run = std::random_device{}();
        static std::atomic<unsigned> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "tavisto_engine_" + std::to_string(run) + "_" + std::to_string(counter++);
        if (info != nullptr) name += std::string("_") + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = fs::path(::testing::TempDir()) / name;
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Path(const std::string& name) const { return (path_ / name).string(); }
    std::string Put(const std::string& name, const Bytes& bytes) const {
        const std::string p = Path(name);
        WriteAll(p, bytes);
        return p;
    }
    // Every entry below the directory, by relative name.
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(path_))
            names.insert(fs::relative(e.path(), path_).string());
        return names;
    }

private:
    fs::path path_;
};

// Puts the engine's process-wide settings back whatever a test changed.
class EngineTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetProgressCallback(nullptr, 100);
        engine_detail::SetControlAllocator(nullptr);
        EXPECT_FALSE(engine_detail::EngineBusy());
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
