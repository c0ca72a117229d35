// A folder of the test's own, made fresh under the system's temporary folder
// and removed with everything in it at the end. On Windows that is a real
// drive path such as C:\users\...\Temp\..., on the prefix's C: drive under Wine.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

#ifdef _WIN32
constexpr char kSep = '\\';

// The system's temporary folder, ending in a separator; empty when unknown.
inline std::string SystemTempFolder() {
    char buffer[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof buffer, buffer);
    if (length == 0 || length > MAX_PATH) return {};
    return std::string(buffer, length);
}
#else
constexpr char kSep = '/';

inline std::string SystemTempFolder() {
    std::string folder = ::testing::TempDir();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}
#endif

class TempFolder {
public:
    // The folder's name is `prefix` and a number no other folder there has.
    explicit TempFolder(std::string prefix = "tavisto_") : prefix_(std::move(prefix)) { made_ = Renew(); }
    ~TempFolder() { Remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Whether the folder could be made, and why not.
    const ::testing::AssertionResult& made() const { return made_; }
    // The folder, without a separator at the end.
    const std::string& root() const { return root_; }
    // The folder ending in its separator.
    std::string path() const { return root_ + kSep; }
    std::string Path(const std::string& name) const { return root_ + kSep + name; }

    // Writes a file in the folder (a failure fails the test); returns its path.
    std::string Put(const std::string& name, const Bytes& bytes) const {
        const std::string p = Path(name);
        EXPECT_TRUE(WriteAll(p, bytes)) << "can't write " << p;
        return p;
    }
    std::string Write(const std::string& name, std::string_view content) const {
        const std::string p = Path(name);
        EXPECT_TRUE(WriteAll(p, content)) << "can't write " << p;
        return p;
    }

    // Every entry below the folder, by relative name.
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
            names.insert(std::filesystem::relative(e.path(), root_).string());
        return names;
    }

    // The folder anew, empty, under a new name: for each case of a table that
    // starts afresh.
    ::testing::AssertionResult Renew() {
        Remove();
        const std::string temp = SystemTempFolder();
        if (temp.empty()) return ::testing::AssertionFailure() << "the system names no temporary folder";
        if (temp.back() != kSep)
            return ::testing::AssertionFailure() << "the temporary folder ends in no separator: " << temp;
        static const unsigned run = std::random_device{}();
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            root_ = temp + prefix_ + std::to_string(run) + "_" + std::to_string(counter++);
            std::error_code ec;
            if (std::filesystem::create_directory(root_, ec)) return ::testing::AssertionSuccess();
            if (ec) return ::testing::AssertionFailure() << "can't create " << root_ << ": " << ec.message();
        }
        return ::testing::AssertionFailure() << "every name like " << root_ << " is taken";
    }

private:
    void Remove() {
        if (root_.empty()) return;
        std::error_code ec;
        // Read-only files (Windows won't delete them) are made writable first.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
        root_.clear();
    }

    std::string prefix_;
    std::string root_;
    ::testing::AssertionResult made_ = ::testing::AssertionFailure();
};

// A fixture around a TempFolder, root_, made before each test. Public, so that
// tables of cases can arrange a fixture through a reference.
class TempFolderTest : public ::testing::Test {
public:
    explicit TempFolderTest(std::string prefix) : folder_(std::move(prefix)), root_(folder_.root()) {}

    void SetUp() override { ASSERT_TRUE(folder_.made()); }

    // Makes root_ anew, empty: for each case of a table that starts afresh.
    ::testing::AssertionResult MakeRoot() {
        ::testing::AssertionResult made = folder_.Renew();
        root_ = folder_.root();
        return made;
    }

    std::string At(const std::string& name) const { return folder_.Path(name); }

protected:
    TempFolder folder_;

public:
    std::string root_;
};

}  // namespace testsupport
