// A fixture with a folder of the test's own, root_, made fresh under the
// system's temporary folder in SetUp and removed in TearDown. On Windows that
// is a real drive path such as C:\users\...\Temp\..., on the prefix's C: drive
// under Wine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace installtest {

#ifdef _WIN32
constexpr char kSep = '\\';

// The system's temporary folder, ending in a separator; empty when unknown.
inline std::string TempFolder() {
    char buffer[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof buffer, buffer);
    if (length == 0 || length > MAX_PATH) return {};
    return std::string(buffer, length);
}
#else
constexpr char kSep = '/';

inline std::string TempFolder() {
    std::string folder = ::testing::TempDir();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}
#endif

// Public, so that tables of cases can arrange a fixture through a reference.
class TempFolderTest : public ::testing::Test {
public:
    // The folder's name is `prefix` and a random number.
    explicit TempFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override { ASSERT_TRUE(MakeRoot()); }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Makes root_ anew, empty: for a SetUp of one's own, and for each case of
    // a table that starts afresh.
    ::testing::AssertionResult MakeRoot() {
        const std::string temp = TempFolder();
        if (temp.empty()) return ::testing::AssertionFailure() << "the system names no temporary folder";
        if (temp.back() != kSep)
            return ::testing::AssertionFailure() << "the temporary folder ends in no separator: " << temp;
        root_ = temp + prefix_ + std::to_string(std::random_device{}());
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);  // left by an earlier run that drew the same number
        if (!std::filesystem::create_directory(root_, ec))
            return ::testing::AssertionFailure() << "can't create " << root_ << ": " << ec.message();
        return ::testing::AssertionSuccess();
    }

    std::string At(const std::string& name) const { return root_ + kSep + name; }

    std::string root_;

private:
    std::string prefix_;
};

}  // namespace installtest
