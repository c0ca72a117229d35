// The folder's proof: each patch checked against its demo build, and the
// install procedure run on scratch copies of the folder and of each demo
// build.
#include <algorithm>
#include <system_error>

#include "bundle_internal.h"
#include "install_procedure.h"
#include "install_results.h"
#include "mdf_format.h"
#include "patch_engine.h"

namespace tavisto::bundle::detail {

namespace fs = std::filesystem;
namespace rt = tavisto::runtime;

bool WorkFolder::Make(const fs::path& target, const char* kind, std::string* error) {
    const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string reason = "every name is taken";
    for (int n = 1; n < 10000; ++n) {
        const fs::path candidate = parent / ("." + target.filename().string() + "." + kind + "-" + std::to_string(n));
        folder_ = rt::Temporary::Folder(candidate.string());
        if (!folder_.empty()) {
            path_ = candidate;
            return true;
        }
        reason = rt::SystemReason();
        if (!rt::PathExists(candidate.string().c_str())) break;  // refused for another reason
    }
    *error = "can't make a working folder in " + parent.string() + ": " + reason;
    return false;
}

bool SameBytes(const std::string& path, const std::vector<std::uint8_t>& want) {
    std::vector<std::uint8_t> have;
    std::string ignored;
    return rt::ReadWholeFile(path.c_str(), &have, &ignored) && have == want;
}

// The patch for `demo` checks against it, and the install procedure, run on a
// scratch copy of the folder as the program folder and a scratch copy of the
// demo build as the target, gives the full build with the recorded times,
// copies the side files and deletes both patches.
std::optional<Result> Prove(const fs::path& folder, const Build& demo, const char* patchName, const Build& full,
                            const std::string& vendorShown) {
    std::vector<std::uint8_t> patch;
    std::string error;
    if (!rt::ReadWholeFile(Join(folder, patchName).c_str(), &patch, &error)) return FileFailure(error);
    const maker::ByteView oldView(demo.bytes);
    const maker::CheckReport check = maker::CheckPatch(patch, &oldView);
    if (!check.sound() || !check.newProduced || check.producedSize != full.bytes.size() ||
        check.producedCrc != full.crc)
        return Unproved(std::string(patchName) + " does not check against the " + demo.what);

    WorkFolder scratch;
    if (!scratch.Make(folder, "proof", &error)) return FileFailure(error);
    const fs::path program = scratch.path() / "program", product = scratch.path() / "product";
    std::error_code ec;
    fs::create_directory(program, ec);
    if (!ec) fs::create_directory(product, ec);
    if (ec) return FileFailure("can't make a scratch folder in " + scratch.path().string());
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (!rt::CopyFileTo(e.path().string().c_str(), Join(program, name).c_str()))
            return FileFailure("can't copy " + name + " to " + program.string());
    }
    const std::string target = Join(product, install::kProductName);
    if (ec || !rt::CopyFileTo(demo.path.c_str(), target.c_str()))
        return FileFailure("can't copy the " + std::string(demo.what) + " to " + product.string());

    install::InstallRequest request;
    request.targetPath = target;
    request.targetFolder = Join(product, "");
    request.programFolder = Join(program, "");
    request.progressTitle = install::kProgressTitle;
    request.progressText = install::kProgressText;
    const install::InstallResult result = install::RunInstallProcedure(request);
    if (result != install::kInstallOk) {
        // What the customer would read, naming the vendor the patches name.
        std::string message = install::MessageForVendor(install::OutcomeOf(result).message, vendorShown);
        std::replace(message.begin(), message.end(), '\n', ' ');
        return Unproved("installing the " + std::string(demo.what) + " gave " + std::to_string(result) + ", not 0 (\"" +
                        message + "\")");
    }

    // The times first: reading the file may move its access time.
    mdf::MdfHeader header{};
    if (!engine::ReadPatchHeader(Join(folder, patchName).c_str(), &header))
        return FileFailure("can't read the header of " + Join(folder, patchName));
    rt::FileTimes times;
    if (!rt::GetFileTimes(target.c_str(), &times) || times.accessTime != header.accessTime ||
        times.modifyTime != header.modifyTime)
        return Unproved("installing the " + std::string(demo.what) + " did not give vorlane.exe its recorded times");
    if (!SameBytes(target, full.bytes))
        return Unproved("installing the " + std::string(demo.what) + " did not give the full build");
    for (const char* side : install::kSideFileNames) {
        std::vector<std::uint8_t> want;
        if (!rt::ReadWholeFile(Join(folder, side).c_str(), &want, &error)) return FileFailure(error);
        if (!SameBytes(Join(product, side), want))
            return Unproved(std::string("installing the ") + demo.what + " did not copy " + side);
    }
    for (const char* name : {install::kFirstPatchName, install::kSecondPatchName})
        if (rt::PathExists(Join(program, name).c_str()))
            return Unproved(std::string("installing the ") + demo.what + " did not delete " + name);
    return std::nullopt;
}

}  // namespace tavisto::bundle::detail
