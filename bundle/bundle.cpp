// The run of bundle: the refusals, the patches, the folder and its proof, the
// zip and the download, each made under a name of the run's own and put in
// place at the end.
#include "bundle.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "bundle_internal.h"
#include "download.h"
#include "install_results.h"
#include "payload.h"
#include "zip_file.h"

namespace tavisto::bundle {

namespace fs = std::filesystem;
namespace rt = tavisto::runtime;
using namespace detail;

namespace {

// The folder's files in name order, as the zip and the download hold them.
std::optional<Result> ReadFolder(const fs::path& folder, std::vector<ZipEntry>* files) {
    std::vector<ZipEntry>& entries = *files;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        ZipEntry entry;
        entry.name = e.path().filename().string();
        std::string error;
        if (!rt::ReadWholeFile(e.path().string().c_str(), &entry.data, &error)) return FileFailure(error);
        entries.push_back(std::move(entry));
    }
    if (ec) return FileFailure("can't list " + folder.string());
    std::sort(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
    return std::nullopt;
}

std::optional<Result> WriteZip(const fs::path& folder, const std::string& zipPath, std::int64_t time) {
    std::vector<ZipEntry> entries;
    if (auto failed = ReadFolder(folder, &entries)) return failed;
    std::string error;
    if (!WriteZipFile(zipPath.c_str(), entries, time, &error)) return FileFailure(error);
    return std::nullopt;
}

// The download: the launcher with the folder packed into it, then signed, so
// the signature covers the payload.
std::optional<Result> MakeDownload(const fs::path& folder, const Request& q, const std::string& path) {
    std::vector<ZipEntry> entries;
    if (auto failed = ReadFolder(folder, &entries)) return failed;
    std::vector<payload::File> files;
    for (ZipEntry& e : entries) files.push_back({std::move(e.name), std::move(e.data)});
    std::string error;
    if (!WriteDownload(q.launcher, files, path, &error)) return FileFailure(error);
    if (!q.sign.pkcs12.empty() && !SignProgram(path, q.sign, &error)) return FileFailure(error);
    return std::nullopt;
}

std::uint64_t SizeOf(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

std::optional<Result> Bundle(const Request& q, BundleProgress& progress, Made* made) {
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
    made->fullSize = full.bytes.size();
    if (auto refused = RefuseBuilds(earlier, current, full)) return refused;
    if (auto failed = FindSideFiles(q.sideFiles, progress)) return failed;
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

    progress.Begin();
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
        int from, to;  // percent of the work
    } patches[] = {{&earlier, install::kFirstPatchName, 0, 45}, {&current, install::kSecondPatchName, 45, 90}};
    for (const auto& p : patches) {
        const maker::MakeResult r = maker::MakePatchFile(
            p.demo->path.c_str(), q.full.c_str(), Join(folder, p.name).c_str(), options,
            [&](std::uint64_t done, std::uint64_t total) {
                if (total != 0) progress.Percent(p.from + static_cast<int>(done * (p.to - p.from) / total));
            });
        if (!r.ok) return Result{r.usageError ? Outcome::kBadOption : Outcome::kFailed, r.error};
        progress.PatchMade(p.name, p.demo->what, p.demo->path, r.oldSize);
    }
    made->oldPatchSize = SizeOf(Join(folder, install::kFirstPatchName));
    made->newPatchSize = SizeOf(Join(folder, install::kSecondPatchName));
    if (!rt::CopyFileTo(q.setup.c_str(), Join(folder, kSetupName).c_str()))
        return FileFailure("can't copy " + q.setup + " into " + folder.string());
    made->setupSize = SizeOf(Join(folder, kSetupName));
    for (const char* side : install::kSideFileNames) {
        if (!rt::CopyFileTo(Join(q.sideFiles, side).c_str(), Join(folder, side).c_str()))
            return FileFailure(std::string("can't copy ") + side + " into " + folder.string());
        made->sideSize += SizeOf(Join(folder, side));
    }
    // What reached the disk is what gets proved and shipped.
    std::vector<std::uint8_t> setup;
    if (!rt::ReadWholeFile(q.setup.c_str(), &setup, &error)) return FileFailure(error);
    if (!SameBytes(Join(folder, kSetupName), setup))
        return FileFailure("the copy of " + q.setup + " in " + folder.string() + " is not the same as the original");
    if (!q.sign.pkcs12.empty()) {
        if (!SignProgram(Join(folder, kSetupName), q.sign, &error)) return FileFailure(error);
        made->setupSize = SizeOf(Join(folder, kSetupName));
    }
    std::vector<std::uint8_t> folderSetup;
    made->setupSigned =
        rt::ReadWholeFile(Join(folder, kSetupName).c_str(), &folderSetup, &error) && IsSignedProgram(folderSetup);

    progress.Percent(90);
    if (auto failed = Prove(folder, earlier, install::kFirstPatchName, full, q.vendorShown)) return failed;
    progress.Percent(95);
    if (auto failed = Prove(folder, current, install::kSecondPatchName, full, q.vendorShown)) return failed;
    progress.Proved();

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
        std::vector<std::uint8_t> download;
        made->downloadSigned =
            rt::ReadWholeFile(downloadTemporary.c_str(), &download, &error) && IsSignedProgram(download);
        made->launcherSize = SizeOf(q.launcher);
    }
    progress.Percent(100);
    progress.Done();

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

}  // namespace

Result MakeBundle(const Request& request, BundleProgress& progress, Made* made) {
    std::optional<Result> failed = Bundle(request, progress, made);
    return failed ? std::move(*failed) : Result{};
}

bool LiesInside(const std::string& folder, const std::string& file) {
    std::error_code ec;
    const fs::path fileFolder = fs::weakly_canonical(fs::absolute(file, ec).parent_path(), ec);
    const fs::path outFolder = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    return std::mismatch(outFolder.begin(), outFolder.end(), fileFolder.begin(), fileFolder.end()).first ==
           outFolder.end();
}

}  // namespace tavisto::bundle
