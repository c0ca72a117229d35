// The steps of bundle, shared by its files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bundle.h"
#include "runtime/runtime.h"

namespace tavisto::bundle::detail {

inline Result Refused(std::string message) { return {Outcome::kRefused, std::move(message)}; }
inline Result FileFailure(std::string message) { return {Outcome::kFailed, std::move(message)}; }
inline Result Unproved(std::string message) { return {Outcome::kUnproved, "the folder failed its proof: " + message}; }

inline std::string Join(const std::filesystem::path& folder, const std::string& name) {
    return (folder / name).string();
}

// A build of the product, read once.
struct Build {
    const char* what;  // as the messages name it
    std::string path;
    std::vector<std::uint8_t> bytes = {};
    std::uint32_t crc = 0;
};
bool ReadBuild(Build* b, std::string* error);

// A folder of this run's own beside `target` (so a rename moves it there):
// ".NAME.KIND-N". Removed with everything in it unless kept, also on an
// interrupt.
class WorkFolder {
public:
    bool Make(const std::filesystem::path& target, const char* kind, std::string* error);
    const std::filesystem::path& path() const { return path_; }

private:
    runtime::Temporary folder_;
    std::filesystem::path path_;
};

// Inputs that can't make a working installer, each with the reason.
std::optional<Result> RefuseBuilds(const Build& earlier, const Build& current, const Build& full);

// The side files of DIR, which must all be there; anything else there is
// warned about and left out.
std::optional<Result> FindSideFiles(const std::string& dir, BundleProgress& progress);

// What is at a path that should be something else, in words: "is a
// folder", "is a device".
std::string KindWords(const std::string& path);

// A program to ship as Setup.exe must say it is the installer.
std::optional<Result> CheckSetupProgram(const std::string& path);

// True when the file at `path` holds exactly `want`.
bool SameBytes(const std::string& path, const std::vector<std::uint8_t>& want);

// The folder proves itself for one demo build and its patch.
std::optional<Result> Prove(const std::filesystem::path& folder, const Build& demo, const char* patchName,
                            const Build& full, const std::string& vendorShown);

}  // namespace tavisto::bundle::detail
