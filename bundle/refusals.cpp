// What bundle refuses before it makes anything: builds that can't make a
// working installer, missing side files, a program that is no installer.
#include <algorithm>
#include <iterator>
#include <system_error>

#include "bundle_internal.h"
#include "crc32.h"
#include "install_results.h"
#include "program_version.h"

namespace tavisto::bundle::detail {

namespace fs = std::filesystem;
namespace rt = tavisto::runtime;

bool ReadBuild(Build* b, std::string* error) {
    if (!rt::ReadWholeFile(b->path.c_str(), &b->bytes, error)) return false;
    b->crc = engine::Crc32Buffer(b->bytes.data(), b->bytes.size(), 0);
    return true;
}

std::optional<Result> RefuseBuilds(const Build& earlier, const Build& current, const Build& full) {
    for (const Build* demo : {&earlier, &current}) {
        if (demo->bytes == full.bytes)
            return Refused(std::string("the ") + demo->what + " " + demo->path +
                           " is the full build: there is nothing to upgrade");
        if (demo->crc == full.crc)
            return Refused(std::string("the full build has the CRC-32 of the ") + demo->what + " (" +
                           engine::Crc32Text(full.crc) +
                           "): Setup.exe could not tell an upgraded vorlane.exe from that demo build");
    }
    if (earlier.bytes == current.bytes)
        return Refused("the earlier and the current demo build are the same file: both patches would fit it, "
                       "Setup.exe would always apply oldpatch.mdf (from --earlier-demo) and newpatch.mdf would "
                       "never be used; give two different demo builds");
    if (earlier.crc == current.crc)
        return Refused("the earlier and the current demo build have the same CRC-32 (" +
                       engine::Crc32Text(earlier.crc) +
                       "): Setup.exe would apply oldpatch.mdf (from --earlier-demo) to both, and the current demo "
                       "build would fail to upgrade");
    return std::nullopt;
}

std::string KindWords(const std::string& path) {
    switch (rt::KindOf(path.c_str())) {
        case rt::PathKind::kNone: return "does not exist";
        case rt::PathKind::kFile: return "is a file";
        case rt::PathKind::kFolder: return "is a folder";
        case rt::PathKind::kDevice: return "is a device";
        case rt::PathKind::kFifo: return "is a FIFO";
        case rt::PathKind::kSocket: return "is a socket";
        default: return "is no file or folder";
    }
}

std::optional<Result> FindSideFiles(const std::string& dir, BundleProgress& progress) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return FileFailure("no folder of side files at " + dir);
    for (const char* name : install::kSideFileNames) {
        const std::string path = Join(dir, name);
        if (!rt::PathExists(path.c_str()))
            return FileFailure(std::string("the side file ") + name + " is missing in " + dir);
        if (!fs::is_regular_file(path, ec))
            return FileFailure(std::string("the side file ") + path + " " + KindWords(path) + ", not a file");
    }
    std::vector<std::string> extra;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool side = std::any_of(std::begin(install::kSideFileNames), std::end(install::kSideFileNames),
                                      [&](const char* s) { return rt::EqualsIgnoreCase(s, name.c_str()); });
        if (!side) extra.push_back(name);
    }
    if (ec) return FileFailure("can't list " + dir);
    std::sort(extra.begin(), extra.end());
    for (const std::string& name : extra) progress.Warn(Join(dir, name) + " is not a side file; it is not copied");
    return std::nullopt;
}

// A product build or another tool given by mistake would be shipped and
// "proved", since the proof runs the install procedure, not the program.
std::optional<Result> CheckSetupProgram(const std::string& path) {
    std::vector<std::uint8_t> program;
    std::string error;
    if (!rt::ReadWholeFile(path.c_str(), &program, &error)) return FileFailure(error);
    const std::optional<std::string> product = VersionString(program, "ProductName");
    const std::optional<std::string> internal = VersionString(program, "InternalName");
    if (product == install::kSetupProductName && internal == install::kSetupInternalName) return std::nullopt;
    const auto quoted = [](const std::optional<std::string>& s) { return s ? "'" + *s + "'" : std::string("none"); };
    return Refused(path + " is not the installer program: its version resource names the product " +
                   quoted(product) + " (InternalName " + quoted(internal) + "), not '" + install::kSetupProductName +
                   "' ('" + install::kSetupInternalName + "'); name Setup.exe with --setup");
}

}  // namespace tavisto::bundle::detail
