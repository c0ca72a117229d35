// tavisto bundle --earlier-demo OLD1 --current-demo OLD2 --full NEW
//                --side-files DIR --out DIR [options]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "authenticode.h"
#include "commands.h"
#include "download.h"
#include "files.h"
#include "header_text.h"
#include "install_procedure.h"
#include "json.h"
#include "make_options.h"
#include "maker.h"
#include "patch_engine.h"
#include "program_version.h"
#include "progress_bar.h"
#include "runtime/runtime.h"
#include "zip_file.h"

namespace tavisto::cli {
namespace {

namespace fs = std::filesystem;
namespace maker = tavisto::maker;
namespace bundle = tavisto::bundle;
namespace rt = tavisto::runtime;

constexpr int kExitRefused = 2;   // the builds can't make a working installer
constexpr int kExitUnproved = 3;  // the folder was made but did not prove itself

constexpr const char* kSetupName = "Setup.exe";
constexpr const char* kLauncherName = "launcher.exe";

// A failure: the message on stderr and the exit code.
struct Failure {
    int code = kExitOk;
    std::string message;
};
Failure Refused(std::string message) { return {kExitRefused, std::move(message)}; }
Failure FileFailure(std::string message) { return {kExitFailure, std::move(message)}; }
Failure Unproved(std::string message) { return {kExitUnproved, "the folder failed its proof: " + message}; }

struct Request {
    std::string earlier, current, full, sideFiles, out, setup;
    std::string zip, zipGiven;  // where it is written (links followed), as named
    std::string download, downloadGiven, launcher;
    std::optional<std::int64_t> zipTime;  // SOURCE_DATE_EPOCH
    maker::MakeOptions make;
    Verbosity verbosity = Verbosity::kNormal;
    bundle::SignOptions sign;
};

// A build of the product, read once.
struct Build {
    const char* what;  // as the messages name it
    std::string path;
    maker::Bytes bytes = {};
    std::uint32_t crc = 0;
};

std::string Join(const fs::path& folder, const std::string& name) { return (folder / name).string(); }

// A folder of this run's own beside `target` (so a rename moves it there):
// ".NAME.KIND-N". Removed with everything in it unless kept, also on an
// interrupt.
class WorkFolder {
public:
    bool Make(const fs::path& target, const char* kind, std::string* error) {
        const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        std::string reason = "every name is taken";
        for (int n = 1; n < 10000; ++n) {
            const fs::path candidate =
                parent / ("." + target.filename().string() + "." + kind + "-" + std::to_string(n));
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
    const fs::path& path() const { return path_; }
    void Keep() {
        folder_.Keep();
        path_.clear();
    }
    void Remove() {
        folder_.Remove();
        path_.clear();
    }

private:
    rt::Temporary folder_;
    fs::path path_;
};

bool ReadBuild(Build* b, std::string* error) {
    if (!rt::ReadWholeFile(b->path.c_str(), &b->bytes, error)) return false;
    b->crc = Crc32Buffer(b->bytes.data(), b->bytes.size(), 0);
    return true;
}

// Inputs that can't make a working installer, each with the reason.
std::optional<Failure> RefuseBuilds(const Build& earlier, const Build& current, const Build& full) {
    for (const Build* demo : {&earlier, &current}) {
        if (demo->bytes == full.bytes)
            return Refused(std::string("the ") + demo->what + " " + demo->path +
                           " is the full build: there is nothing to upgrade");
        if (demo->crc == full.crc)
            return Refused(std::string("the full build has the CRC-32 of the ") + demo->what + " (" +
                           Crc32Text(full.crc) +
                           "): Setup.exe could not tell an upgraded vorlane.exe from that demo build");
    }
    if (earlier.bytes == current.bytes)
        return Refused("the earlier and the current demo build are the same file: both patches would fit it, "
                       "Setup.exe would always apply oldpatch.mdf (from --earlier-demo) and newpatch.mdf would "
                       "never be used; give two different demo builds");
    if (earlier.crc == current.crc)
        return Refused("the earlier and the current demo build have the same CRC-32 (" + Crc32Text(earlier.crc) +
                       "): Setup.exe would apply oldpatch.mdf (from --earlier-demo) to both, and the current demo "
                       "build would fail to upgrade");
    return std::nullopt;
}

// What is at a path that should be something else, in words: "is a
// folder", "is a device".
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

// The side files of DIR, which must all be there; anything else there is
// reported and left out.
std::optional<Failure> FindSideFiles(const std::string& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return FileFailure("no folder of side files at " + dir);
    for (const char* name : kSideFileNames) {
        const std::string path = Join(dir, name);
        if (!rt::PathExists(path.c_str()))
            return FileFailure(std::string("the side file ") + name + " is missing in " + dir);
        if (!fs::is_regular_file(path, ec))
            return FileFailure(std::string("the side file ") + path + " " + KindWords(path) + ", not a file");
    }
    std::vector<std::string> extra;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool side = std::any_of(std::begin(kSideFileNames), std::end(kSideFileNames),
                                      [&](const char* s) { return rt::EqualsIgnoreCase(s, name.c_str()); });
        if (!side) extra.push_back(name);
    }
    if (ec) return FileFailure("can't list " + dir);
    std::sort(extra.begin(), extra.end());
    for (const std::string& name : extra) Fail(Join(dir, name) + " is not a side file; it is not copied");
    return std::nullopt;
}

bool SameBytes(const std::string& path, const maker::Bytes& want) {
    maker::Bytes have;
    std::string ignored;
    return rt::ReadWholeFile(path.c_str(), &have, &ignored) && have == want;
}

MdfHeader HeaderOf(const maker::Bytes& patch) {
    MdfHeader h{};
    std::memcpy(&h, patch.data(), std::min(patch.size(), sizeof h));
    return h;
}

// The folder proves itself: the patch for `demo` checks against it, and the
// install procedure, run on a scratch copy of the folder as the program folder
// and a scratch copy of the demo build as the target, gives the full build
// with the recorded times, copies the side files and deletes both patches.
std::optional<Failure> Prove(const fs::path& folder, const Build& demo, const char* patchName, const Build& full,
                             const std::string& vendor) {
    maker::Bytes patch;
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
    const std::string target = Join(product, kProductName);
    if (ec || !rt::CopyFileTo(demo.path.c_str(), target.c_str()))
        return FileFailure("can't copy the " + std::string(demo.what) + " to " + product.string());

    InstallRequest request;
    request.targetPath = target;
    request.targetFolder = Join(product, "");
    request.programFolder = Join(program, "");
    request.progressTitle = "Tavisto Installer";
    request.progressText = "Installing...";
    const InstallResult result = RunInstallProcedure(request);
    if (result != kInstallOk) {
        // What the customer would read, naming the vendor the patches name.
        std::string message = MessageForVendor(OutcomeOf(result).message, HeaderTextLine(vendor));
        std::replace(message.begin(), message.end(), '\n', ' ');
        return Unproved("installing the " + std::string(demo.what) + " gave " + std::to_string(result) + ", not 0 (\"" +
                        message + "\")");
    }

    // The times first: reading the file may move its access time.
    const MdfHeader header = HeaderOf(patch);
    rt::FileTimes times;
    if (!rt::GetFileTimes(target.c_str(), &times) || times.accessTime != header.accessTime ||
        times.modifyTime != header.modifyTime)
        return Unproved("installing the " + std::string(demo.what) + " did not give vorlane.exe its recorded times");
    if (!SameBytes(target, full.bytes))
        return Unproved("installing the " + std::string(demo.what) + " did not give the full build");
    for (const char* side : kSideFileNames) {
        maker::Bytes want;
        if (!rt::ReadWholeFile(Join(folder, side).c_str(), &want, &error)) return FileFailure(error);
        if (!SameBytes(Join(product, side), want))
            return Unproved(std::string("installing the ") + demo.what + " did not copy " + side);
    }
    for (const char* name : {kFirstPatchName, kSecondPatchName})
        if (rt::PathExists(Join(program, name).c_str()))
            return Unproved(std::string("installing the ") + demo.what + " did not delete " + name);
    return std::nullopt;
}

// The time the zip records: SOURCE_DATE_EPOCH when it is set, else the full
// build's modification time. False when it is set but no number of seconds.
bool ReadSourceDateEpoch(std::optional<std::int64_t>* out) {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == '\0') return true;
    std::uint64_t v = 0;
    if (!ParseNumber(epoch, INT64_MAX, &v)) return false;
    *out = static_cast<std::int64_t>(v);
    return true;
}

// A program to ship as Setup.exe must say it is the installer: a product
// build or another tool given by mistake would be shipped and "proved", since
// the proof runs the install procedure, not the program.
std::optional<Failure> CheckSetupProgram(const std::string& path) {
    maker::Bytes program;
    std::string error;
    if (!rt::ReadWholeFile(path.c_str(), &program, &error)) return FileFailure(error);
    const std::optional<std::string> product = bundle::VersionString(program, "ProductName");
    const std::optional<std::string> internal = bundle::VersionString(program, "InternalName");
    if (product == kSetupProductName && internal == kSetupInternalName) return std::nullopt;
    const auto quoted = [](const std::optional<std::string>& s) { return s ? "'" + *s + "'" : std::string("none"); };
    return Refused(path + " is not the installer program: its version resource names the product " +
                   quoted(product) + " (InternalName " + quoted(internal) + "), not '" + kSetupProductName +
                   "' ('" + kSetupInternalName + "'); name Setup.exe with --setup");
}

// The folder's files in name order, as the zip and the download hold them.
std::optional<Failure> ReadFolder(const fs::path& folder, std::vector<bundle::ZipEntry>* files) {
    std::vector<bundle::ZipEntry>& entries = *files;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        bundle::ZipEntry entry;
        entry.name = e.path().filename().string();
        std::string error;
        if (!rt::ReadWholeFile(e.path().string().c_str(), &entry.data, &error)) return FileFailure(error);
        entries.push_back(std::move(entry));
    }
    if (ec) return FileFailure("can't list " + folder.string());
    std::sort(entries.begin(), entries.end(),
              [](const bundle::ZipEntry& a, const bundle::ZipEntry& b) { return a.name < b.name; });
    return std::nullopt;
}

std::optional<Failure> WriteZip(const fs::path& folder, const std::string& zipPath, std::int64_t time) {
    std::vector<bundle::ZipEntry> entries;
    if (auto failed = ReadFolder(folder, &entries)) return failed;
    std::string error;
    if (!bundle::WriteZipFile(zipPath.c_str(), entries, time, &error)) return FileFailure(error);
    return std::nullopt;
}

// The download: the launcher with the folder packed into it, then signed, so
// the signature covers the payload.
std::optional<Failure> MakeDownload(const fs::path& folder, const Request& q, const std::string& path) {
    std::vector<bundle::ZipEntry> entries;
    if (auto failed = ReadFolder(folder, &entries)) return failed;
    std::vector<payload::File> files;
    for (bundle::ZipEntry& e : entries) files.push_back({std::move(e.name), std::move(e.data)});
    std::string error;
    if (!bundle::WriteDownload(q.launcher, files, path, &error)) return FileFailure(error);
    if (!q.sign.pkcs12.empty() && !bundle::SignProgram(path, q.sign, &error)) return FileFailure(error);
    return std::nullopt;
}

struct Made {
    std::uint64_t oldPatchSize = 0, newPatchSize = 0, setupSize = 0, sideSize = 0, zipSize = 0;
    std::uint64_t launcherSize = 0, downloadSize = 0;
    bool setupSigned = false, downloadSigned = false;
};

std::uint64_t SizeOf(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

std::optional<Failure> Bundle(const Request& q, Made* made) {
    rt::ClearFailure();
    // The recorded times first, before any read can move the access time; both
    // patches record the same ones, from a file of their own that nothing reads.
    const std::string timesFrom = q.make.timesFrom.empty() ? q.full : q.make.timesFrom;
    rt::FileTimes times, fullTimes;
    if (!rt::GetFileTimes(timesFrom.c_str(), &times)) return FileFailure("can't read the times of " + timesFrom);
    if (!rt::GetFileTimes(q.full.c_str(), &fullTimes)) return FileFailure("can't read the times of " + q.full);

    Build earlier{"earlier demo build", q.earlier}, current{"current demo build", q.current},
        full{"full build", q.full};
    std::string error;
    for (Build* b : {&earlier, &current, &full})
        if (!ReadBuild(b, &error)) return FileFailure(error);
    if (auto refused = RefuseBuilds(earlier, current, full)) return refused;
    if (auto failed = FindSideFiles(q.sideFiles)) return failed;
    std::error_code ec;
    if (!fs::is_regular_file(q.setup, ec))
        return FileFailure("no installer program at " + q.setup + "; name it with --setup");
    if (!q.download.empty() && !fs::is_regular_file(q.launcher, ec))
        return FileFailure("no launcher at " + q.launcher + "; name it with --launcher");
    if (auto refused = CheckSetupProgram(q.setup)) return refused;

    const fs::path out = fs::path(q.out);
    const bool outExists = fs::exists(out, ec);
    if (outExists && !fs::is_directory(out, ec))
        return FileFailure(q.out + " " + KindWords(q.out) + ", not a folder; OUT must be an empty folder or nothing yet");
    if (outExists && !fs::is_empty(out, ec)) return FileFailure(q.out + " exists and is not an empty folder");

    // One line for the whole run: the proof's installs show none of their own.
    TextProgressBar bar(stderr, q.verbosity != Verbosity::kQuiet && rt::IsTerminal(stderr));

    WorkFolder work;
    if (!work.Make(out, "bundle", &error)) return FileFailure(error);
    const std::string recorded = Join(work.path(), ".times");
    rt::OpenWrite(recorded.c_str()).Close();
    if (!rt::SetFileTimes(recorded.c_str(), times.accessTime, times.modifyTime))
        return FileFailure("can't keep the times of " + timesFrom);
    const fs::path folder = work.path() / "folder";
    if (!fs::create_directory(folder, ec)) return FileFailure("can't make a folder in " + work.path().string());

    maker::MakeOptions options = q.make;
    options.timesFrom = recorded;
    const struct {
        const Build* demo;
        const char* name;
        int from, to;  // percent of the bar
    } patches[] = {{&earlier, kFirstPatchName, 0, 45}, {&current, kSecondPatchName, 45, 90}};
    for (const auto& p : patches) {
        const maker::MakeResult r = maker::MakePatchFile(
            p.demo->path.c_str(), q.full.c_str(), Join(folder, p.name).c_str(), options,
            [&](std::uint64_t done, std::uint64_t total) {
                if (total != 0) bar.SetPercent(p.from + static_cast<int>(done * (p.to - p.from) / total));
            });
        if (!r.ok) return r.usageError ? Failure{kExitUsage, r.error} : FileFailure(r.error);
        WarnPastSeekLimit(std::string("the ") + p.demo->what, r.oldSize);
        if (q.verbosity == Verbosity::kVerbose)
            Step(std::string("made ") + p.name + " from the " + p.demo->what + " " + p.demo->path);
    }
    made->oldPatchSize = SizeOf(Join(folder, kFirstPatchName));
    made->newPatchSize = SizeOf(Join(folder, kSecondPatchName));
    if (!rt::CopyFileTo(q.setup.c_str(), Join(folder, kSetupName).c_str()))
        return FileFailure("can't copy " + q.setup + " into " + folder.string());
    made->setupSize = SizeOf(Join(folder, kSetupName));
    for (const char* side : kSideFileNames) {
        if (!rt::CopyFileTo(Join(q.sideFiles, side).c_str(), Join(folder, side).c_str()))
            return FileFailure(std::string("can't copy ") + side + " into " + folder.string());
        made->sideSize += SizeOf(Join(folder, side));
    }
    // What reached the disk is what gets proved and shipped.
    maker::Bytes setup;
    if (!rt::ReadWholeFile(q.setup.c_str(), &setup, &error)) return FileFailure(error);
    if (!SameBytes(Join(folder, kSetupName), setup))
        return FileFailure("the copy of " + q.setup + " in " + folder.string() + " is not the same as the original");
    if (!q.sign.pkcs12.empty()) {
        if (!bundle::SignProgram(Join(folder, kSetupName), q.sign, &error)) return FileFailure(error);
        made->setupSize = SizeOf(Join(folder, kSetupName));
    }
    maker::Bytes folderSetup;
    made->setupSigned = rt::ReadWholeFile(Join(folder, kSetupName).c_str(), &folderSetup, &error) &&
                        bundle::IsSignedProgram(folderSetup);

    bar.SetPercent(90);
    if (auto failed = Prove(folder, earlier, kFirstPatchName, full, q.make.fields.ownerName)) return failed;
    bar.SetPercent(95);
    if (auto failed = Prove(folder, current, kSecondPatchName, full, q.make.fields.ownerName)) return failed;
    if (q.verbosity == Verbosity::kVerbose)
        Step("proved: each patch checks against its demo build, and installing each demo build in a scratch copy "
             "gives the full build");

    std::string zipTemporary;
    WorkFolder zipWork;
    if (!q.zip.empty()) {
        if (!zipWork.Make(fs::path(q.zip), "bundle", &error)) return FileFailure(error);
        zipTemporary = Join(zipWork.path(), "zip");
        if (auto failed = WriteZip(folder, zipTemporary, q.zipTime.value_or(fullTimes.modifyTime))) return failed;
    }
    std::string downloadTemporary;
    WorkFolder downloadWork;
    if (!q.download.empty()) {
        if (!downloadWork.Make(fs::path(q.download), "bundle", &error)) return FileFailure(error);
        downloadTemporary = Join(downloadWork.path(), "download");
        if (auto failed = MakeDownload(folder, q, downloadTemporary)) return failed;
        maker::Bytes download;
        made->downloadSigned =
            rt::ReadWholeFile(downloadTemporary.c_str(), &download, &error) && bundle::IsSignedProgram(download);
        made->launcherSize = SizeOf(q.launcher);
    }
    bar.SetPercent(100);
    bar.Finish();

    // Into place: the folder in one rename (over an empty OUT), then the zip
    // and the download; a failure takes back what went before.
    if (outExists) fs::remove(out, ec);
    fs::rename(folder, out, ec);
    if (ec) return FileFailure("can't move the folder to " + q.out + ": " + ec.message());
    const struct {
        const std::string& made;
        const std::string& path;
        const char* what;
    } files[] = {{zipTemporary, q.zip, "zip"}, {downloadTemporary, q.download, "download"}};
    std::vector<std::string> placed;
    for (const auto& f : files) {
        if (f.path.empty()) continue;
        fs::rename(f.made, f.path, ec);
        if (ec) {
            std::error_code ignored;
            for (const std::string& p : placed) fs::remove(p, ignored);
            fs::remove_all(out, ignored);
            if (outExists) fs::create_directory(out, ignored);
            return FileFailure("can't move the " + std::string(f.what) + " to " + f.path + ": " + ec.message());
        }
        placed.push_back(f.path);
    }
    if (!q.zip.empty()) made->zipSize = SizeOf(q.zip);
    if (!q.download.empty()) made->downloadSize = SizeOf(q.download);
    return std::nullopt;
}

double PercentOf(std::uint64_t part, std::uint64_t whole) {
    return whole != 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// SmartScreen and Smart App Control treat unsigned downloads as untrusted, and
// the administrator prompt names no publisher for them.
void WarnUnsigned(const Request& q, const Made& made) {
    constexpr const char* kWhy = ": Windows SmartScreen and Smart App Control treat unsigned programs from the "
                                 "internet as untrusted; sign it with --sign (docs/release.md)";
    if (!q.download.empty() && !made.downloadSigned)
        Fail("warning: the download " + q.downloadGiven + " is not signed" + kWhy);
    if (!made.setupSigned) Fail("warning: Setup.exe in " + q.out + " is not signed" + kWhy);
}

int RunBundle(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kBundleCommand, argc, argv,
                        {ValueOption("--earlier-demo"), ValueOption("--current-demo"), ValueOption("--full"),
                         ValueOption("--side-files"), ValueOption("--out"), ValueOption("--setup"),
                         ValueOption("--zip"), ValueOption("--download"), ValueOption("--launcher"),
                         ValueOption("--sign"), ValueOption("--sign-password-file"),
                         ValueOption("--timestamp-url"), TAVISTO_MAKE_OPTION_SPECS, kForceOption, kQuietOption,
                         kVerboseOption},
                        &args))
        return kExitUsage;
    if (!args.operands.empty()) return UsageError(&kBundleCommand, "bundle takes no operands");
    Request q;
    if (!ReadVerbosity(kBundleCommand, args, &q.verbosity)) return kExitUsage;
    if (!ReadMakeOptions(kBundleCommand, args, &q.make)) return kExitUsage;
    const struct {
        const char* name;
        std::string* value;
        bool required;
    } values[] = {{"--earlier-demo", &q.earlier, true}, {"--current-demo", &q.current, true},
                  {"--full", &q.full, true},            {"--side-files", &q.sideFiles, true},
                  {"--out", &q.out, true},              {"--setup", &q.setup, false},
                  {"--zip", &q.zip, false},             {"--download", &q.download, false},
                  {"--launcher", &q.launcher, false},   {"--sign", &q.sign.pkcs12, false},
                  {"--sign-password-file", &q.sign.passwordFile, false},
                  {"--timestamp-url", &q.sign.timestampUrl, false}};
    std::vector<std::string> missing;
    for (const auto& v : values) {
        const auto value = args.Value(v.name);
        if (!value && v.required) missing.push_back(v.name);
        // An empty value would quietly mean the current folder.
        if (value && value->empty()) return UsageError(&kBundleCommand, std::string(v.name) + " needs a value");
        if (value) *v.value = std::string(*value);
    }
    // All of them at once, so one more run gets it right.
    if (!missing.empty()) {
        std::string list;
        for (std::size_t i = 0; i < missing.size(); ++i)
            list += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
        return UsageError(&kBundleCommand, "bundle needs " + list);
    }
    for (const auto& [name, path] : {std::pair{"--earlier-demo", &q.earlier}, std::pair{"--current-demo", &q.current},
                                     std::pair{"--full", &q.full}, std::pair{"--setup", &q.setup},
                                     std::pair{"--launcher", &q.launcher}})
        if (!path->empty() && !RefuseSpecialInput(kBundleCommand, name, path->c_str())) return kExitUsage;
    // OUT by its own name; a trailing separator names no folder.
    while (q.out.size() > 1 && (q.out.back() == '/' || q.out.back() == '\\')) q.out.pop_back();
    const struct {
        const char* role;
        const char* what;
        std::string* path;
        std::string* given;
    } outputs[] = {{"ZIP", "zip", &q.zip, &q.zipGiven}, {"FILE", "download", &q.download, &q.downloadGiven}};
    for (const auto& output : outputs) {
        if (output.path->empty()) continue;
        std::error_code ec;
        const fs::path fileFolder = fs::weakly_canonical(fs::absolute(*output.path, ec).parent_path(), ec);
        const fs::path outFolder = fs::weakly_canonical(fs::absolute(q.out, ec), ec);
        const auto [o, z] = std::mismatch(outFolder.begin(), outFolder.end(), fileFolder.begin(), fileFolder.end());
        if (o == outFolder.end())
            return UsageError(&kBundleCommand, std::string("the ") + output.what + " can't go inside OUT");
        OutputPath resolved;
        if (!ResolveOutput(kBundleCommand, output.role, output.path->c_str(), &resolved)) return kExitUsage;
        if (resolved.exists && !args.Has(kForceOption.name))
            return RefuseExisting(kBundleCommand, output.role, resolved);
        *output.path = resolved.written;
        *output.given = resolved.given;
    }
    if (!q.zip.empty() && !q.download.empty() && fs::path(q.zip) == fs::path(q.download))
        return UsageError(&kBundleCommand, "the zip and the download can't be one file");
    if (!q.zip.empty() && !ReadSourceDateEpoch(&q.zipTime))
        return UsageError(&kBundleCommand, std::string("SOURCE_DATE_EPOCH must be a number of seconds since 1970 "
                                                       "(digits only), not '") +
                                               std::getenv("SOURCE_DATE_EPOCH") + "'");
    if (q.sign.pkcs12.empty() && (!q.sign.passwordFile.empty() || !q.sign.timestampUrl.empty()))
        return UsageError(&kBundleCommand, "--sign-password-file and --timestamp-url go with --sign");
    if (!q.sign.pkcs12.empty() && !bundle::CanSign())
        return UsageError(&kBundleCommand, "this build of tavisto can't sign; sign Setup.exe with signtool first");
    if (q.setup.empty()) {
        const std::string own = OwnProgramFolder();
        if (own.empty()) {
            Fail("can't tell the folder of the tavisto program; name the installer program with --setup FILE");
            return kExitFailure;
        }
        q.setup = own + kSetupName;
    }
    if (!q.download.empty() && q.launcher.empty()) {
        const std::string own = OwnProgramFolder();
        if (own.empty()) {
            Fail("can't tell the folder of the tavisto program; name the launcher with --launcher FILE");
            return kExitFailure;
        }
        q.launcher = own + kLauncherName;
    }
    if (q.download.empty() && !q.launcher.empty())
        return UsageError(&kBundleCommand, "--launcher goes with --download");

    Made made;
    if (const std::optional<Failure> failed = Bundle(q, &made)) {
        if (failed->code == kExitUsage) return UsageError(&kBundleCommand, failed->message);
        Fail(failed->message);
        if (failed->code != kExitRefused) PrintCause();
        return failed->code;
    }
    if (q.verbosity == Verbosity::kQuiet) return kExitOk;
    const std::uint64_t newSize = SizeOf(q.full);
    std::printf("%s: Setup.exe, oldpatch.mdf, newpatch.mdf, notes.doc, names.lst, default.map, charset.map; "
                "proved\n",
                q.out.c_str());
    std::printf("  oldpatch.mdf  %10llu bytes  %5.1f %% of NEW  earlier demo build to full build\n",
                static_cast<unsigned long long>(made.oldPatchSize), PercentOf(made.oldPatchSize, newSize));
    std::printf("  newpatch.mdf  %10llu bytes  %5.1f %% of NEW  current demo build to full build\n",
                static_cast<unsigned long long>(made.newPatchSize), PercentOf(made.newPatchSize, newSize));
    std::printf("  Setup.exe     %10llu bytes%s\n", static_cast<unsigned long long>(made.setupSize),
                made.setupSigned ? ", signed" : "");
    std::printf("  side files    %10llu bytes\n", static_cast<unsigned long long>(made.sideSize));
    if (!q.zip.empty())
        std::printf("%s: %llu bytes\n", q.zipGiven.c_str(), static_cast<unsigned long long>(made.zipSize));
    if (!q.download.empty())
        std::printf("%s: %llu bytes, the launcher's %llu and the folder packed%s\n", q.downloadGiven.c_str(),
                    static_cast<unsigned long long>(made.downloadSize),
                    static_cast<unsigned long long>(made.launcherSize), made.downloadSigned ? ", signed" : "");
    WarnUnsigned(q, made);
    return FlushOutput() ? kExitOk : kExitOutput;
}

}  // namespace

const Command kBundleCommand = {
    "bundle",
    "--out DIR [options]",
    "make the installer folder a customer receives, and prove it",
    "Makes OUT, the installer folder a customer receives: \"oldpatch.mdf\" (the\n"
    "earlier demo build OLD1 to the full build NEW) and \"newpatch.mdf\" (the\n"
    "current demo build OLD2 to NEW), made as make makes them, the installer\n"
    "program Setup.exe, and the side files notes.doc, names.lst, default.map\n"
    "and charset.map from DIR (each must be there; anything else in DIR is\n"
    "reported and not copied). Before it says so, the folder proves itself:\n"
    "each patch checks against its demo build, and for each demo build the\n"
    "install procedure, run on scratch copies of the folder and of the demo\n"
    "build, must give NEW byte for byte with its recorded times, copy the side\n"
    "files and delete both patches. Builds that can't make a working installer\n"
    "are refused: two demo builds with the same CRC-32 (both patches would fit;\n"
    "Setup.exe would always apply oldpatch.mdf), a demo build equal to NEW, NEW\n"
    "with a demo build's CRC-32. The folder is made beside OUT and renamed into\n"
    "place, so a failure leaves no partial folder; an existing OUT must be an\n"
    "empty folder. A progress bar is shown on standard error when it is a\n"
    "terminal; a summary of the sizes goes to standard output. A download or a\n"
    "Setup.exe that is not signed is warned about on standard error.\n"
    "\n"
    "Options (those with a value also as --name=VALUE):\n"
    "  --earlier-demo OLD1  the earlier demo build (required)\n"
    "  --current-demo OLD2  the current demo build (required)\n"
    "  --full NEW           the full build (required)\n"
    "  --side-files DIR     the folder of the four side files (required)\n"
    "  --out DIR            the installer folder to make (required)\n"
    "  --setup FILE         the installer program (default: the Setup.exe\n"
    "                       beside the tavisto program)\n"
    "  --zip ZIP            also write ZIP, a zip of the folder: its files in\n"
    "                       name order, each with one time (SOURCE_DATE_EPOCH,\n"
    "                       digits only, or else NEW's modification time),\n"
    "                       nothing else\n"
    "  --download FILE      also write FILE, the single download: one Windows\n"
    "                       program, the launcher with the folder packed into\n"
    "                       it, which unpacks the folder where only\n"
    "                       administrators can write, runs Setup.exe there\n"
    "                       and removes it again\n"
    "  --launcher FILE      the launcher (default: the launcher.exe beside the\n"
    "                       tavisto program)\n"
    "  --sign PKCS12        sign the folder's Setup.exe, and the download once\n"
    "                       the folder is in it (Authenticode, SHA-256, by\n"
    "                       osslsigncode) with the certificate and key in\n"
    "                       PKCS12; the password comes from\n"
    "                       --sign-password-file or the environment variable\n"
    "                       TAVISTO_SIGN_PASSWORD, never the command line\n"
    "  --sign-password-file FILE  the file that holds that password\n"
    "  --timestamp-url URL  an RFC 3161 time-stamp server for the signature\n"
    TAVISTO_MAKE_OPTIONS_HELP
    "  -f, --force          replace an existing zip or download\n"
    "  -q, --quiet          no progress bar and no summary\n"
    "  -v, --verbose        also say each step: the patches made, the proof\n"
    "\n"
    "Exit codes:\n"
    "  0   OUT (and the zip and the download) made and proved\n"
    "  1   a file can't be read or written, a side file is missing or no\n"
    "      file, OUT is not an empty folder, the launcher can't take the\n"
    "      folder, or Setup.exe or the download could not be signed (nothing\n"
    "      is left then)\n"
    "  2   refused: the builds can't make a working installer, or the\n"
    "      program named Setup.exe is not the installer (its version\n"
    "      resource must name the product Tavisto Installer, InternalName\n"
    "      TAVISTO) (nothing is written)\n"
    "  3   the folder failed its proof (nothing is left)\n"
    "  64  usage error: options, a text past its limit, the zip or the\n"
    "      download inside OUT, ZIP or FILE no regular file or existing\n"
    "      without --force, a build, --setup or --launcher a FIFO, a device\n"
    "      or a socket\n"
    "  74  standard output could not be written (after OUT was made)\n",
    {}, nullptr,  // the help above whole, until its options are rows
    RunBundle,
};

}  // namespace tavisto::cli
