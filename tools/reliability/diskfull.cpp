// A full disk while NEW is built: `tavisto apply` and `tavisto install` run
// with a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored, so a write past it
// fails as on a full disk) at sizes from nothing to past NEW, and, when this
// runs as root, on a small tmpfs mounted for it. Below NEW's size the apply
// must fail and remove NEW; the install must give 3, remove the temporary
// file and keep the target, the side files and the patches as they were. At
// NEW's size and above both must succeed. Prints one row per run; exits 1 when
// any rule was broken.
//
//   tavisto_diskfull --tavisto PATH [--size KiB] [--work DIR]
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mdf_builder.h"
#include "spawn.h"

namespace {

using namespace rel;

struct Setup {
    Bytes old, made, patch, other;
    std::string tavisto;
};

std::vector<std::string> g_failures;

void Check(bool ok, const std::string& what) {
    if (!ok) g_failures.push_back(what);
}

// One apply into `folder` under `limit`; a row of the table.
void Apply(const Setup& s, const fs::path& folder, std::uint64_t limit, const std::string& label,
           bool full = false) {
    fs::remove_all(folder / "a");
    fs::create_directories(folder / "a");
    const fs::path d = folder / "a";
    WriteBytes(d / "patch.mdf", s.patch);
    WriteBytes(d / "old", s.old);
    Options o;
    o.dir = d;
    o.err = folder / "apply.err";
    o.fileSizeLimit = limit;
    const Ended e = Run({s.tavisto, "apply", "patch.mdf", "old", "new"}, o, 60);
    const bool fits = !full && (limit == 0 || limit >= s.made.size());
    const bool kept = ReadBytes(d / "old") == s.old && ReadBytes(d / "patch.mdf") == s.patch;
    const bool hasNew = fs::exists(d / "new");
    std::printf("| apply | %s | %d | %s | %s |\n", label.c_str(), e.status,
                hasNew ? (ReadBytes(d / "new") == s.made ? "NEW complete" : "NEW partial") : "no NEW",
                kept ? "intact" : "CHANGED");
    Check(kept, label + ": apply changed OLD or the patch");
    if (fits) {
        Check(e.status == 0 && hasNew && ReadBytes(d / "new") == s.made, label + ": apply did not succeed");
    } else {
        Check(e.status != 0 && e.status < 64, label + ": apply reported " + std::to_string(e.status));
        Check(!hasNew, label + ": apply left a NEW that is not the verified one");
    }
    fs::remove_all(d);
}

// `elsewhere`, when given, is the target folder (--target-folder) of the side
// files, on another file system; NEW is built beside the target all the same.
void Install(const Setup& s, const fs::path& folder, std::uint64_t limit, const std::string& label,
           bool full = false, const fs::path& elsewhere = {}) {
    const fs::path prog = folder / "prog", target = folder / "target";
    LayOutInstall(folder, s.patch, s.other, {{"notes.doc", mdftest::ToBytes("new notes")}},
                  {{"app.exe", s.old}, {"notes.doc", mdftest::ToBytes("old notes")}});
    const Tree progBefore = ReadTree(prog), targetBefore = ReadTree(target);
    Options o;
    o.dir = folder;
    o.err = folder / "install.err";
    o.fileSizeLimit = limit;
    std::vector<std::string> args = {s.tavisto, "install", "--target", "target/app.exe", "--from", "prog"};
    if (!elsewhere.empty()) {
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        args.insert(args.end(), {"--target-folder", elsewhere.string()});
    }
    const Ended e = Run(args, o, 60);
    const bool fits = !full && (limit == 0 || limit >= s.made.size());
    Tree progAfter = ReadTree(prog), targetAfter = ReadTree(target);
    // The side files go to the target folder: elsewhere, when it is given.
    if (!elsewhere.empty() && fits) targetAfter.erase("notes.doc");
    const bool same = targetAfter == targetBefore && progAfter == progBefore;
    const bool temporaryLeft =
        fs::exists(target / "__sfw.exe") || (!elsewhere.empty() && fs::exists(elsewhere / "__sfw.exe"));
    Check(!temporaryLeft, label + ": a temporary file is left");
    std::printf("| install | %s | %d | %s | %s |\n", label.c_str(), e.status,
                temporaryLeft ? "temporary file LEFT" : "no temporary file",
                same ? "target, side files and patches intact" : fits ? "upgraded" : "CHANGED");
    if (fits) {
        Check(e.status == 0 && ReadBytes(target / "app.exe") == s.made, label + ": install did not succeed");
    } else {
        Check(e.status == 3, label + ": install reported " + std::to_string(e.status));
        Check(same, label + ": a failed install changed the folders");
    }
    fs::remove_all(prog);
    fs::remove_all(target);
}

}  // namespace

int main(int argc, char** argv) {
    Setup s;
    std::size_t kib = 1024;
    fs::path work;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--tavisto") s.tavisto = fs::absolute(argv[i + 1]).string();
        else if (a == "--size") kib = std::strtoul(argv[i + 1], nullptr, 10);
        else if (a == "--work") work = argv[i + 1];
    }
    if (s.tavisto.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: tavisto_diskfull --tavisto PATH [--size KiB] [--work DIR]\n");
        return 64;
    }
    const bool ownWork = work.empty();
    if (ownWork) {
        work = MakeWork("tavisto-diskfull", false);
        if (work.empty()) return 2;
    }

    std::mt19937 rng(7);
    s.old.resize(kib << 10);
    for (auto& b : s.old) b = static_cast<std::uint8_t>(rng() % 64);
    s.made = s.old;
    for (std::size_t at = 0; at < s.made.size(); at += 5000) s.made[at] ^= 0x55;
    s.made.insert(s.made.end(), 30000, 0x42);
    if (!MakePatch(s.tavisto, work / "make", s.old, s.made, {}, &s.patch)) {
        std::fprintf(stderr, "tavisto_diskfull: tavisto make failed\n");
        return 2;
    }
    s.other = OtherPatch();

    const std::uint64_t n = s.made.size();
    std::printf("OLD %zu bytes, NEW %zu bytes, patch %zu bytes\n\n", s.old.size(), s.made.size(), s.patch.size());
    std::printf("| command | file-size limit | exit | NEW / temporary file | inputs |\n|---|---|---|---|---|\n");
    for (std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{4096}, std::uint64_t{65536}, n / 2, n - 1, n, 2 * n}) {
        const std::string label = std::to_string(limit) + " bytes";
        Apply(s, work, limit, label);
        Install(s, work, limit, label);
    }

    // A real full file system: a tmpfs that holds OLD and part of NEW.
    const fs::path small = work / "small";
    fs::create_directories(small);
    for (const std::uint64_t room : {std::uint64_t{16384}, n / 2}) {
        const std::uint64_t size = ((s.old.size() + s.patch.size() + room) / 4096 + 1) * 4096 + 8192;
        const std::string data = "size=" + std::to_string(size);
        if (::mount("tavisto-diskfull", small.c_str(), "tmpfs", 0, data.c_str()) != 0) {
            std::printf("| (tmpfs) | not mounted: needs root | | | |\n");
            break;
        }
        const std::string label = "tmpfs of " + std::to_string(size / 1024) + " KiB";
        Apply(s, small, 0, label + " (OLD there)", true);
        Install(s, small, 0, label, true);
        ::umount(small.c_str());
    }

    // The side files' folder on the disk and the target on a tmpfs: NEW is
    // built beside the target, on the tmpfs, which is where the room runs out.
    for (const std::uint64_t room : {std::uint64_t{16384}, n / 2, n + 65536}) {
        const std::uint64_t size = ((s.old.size() + s.patch.size() + room) / 4096 + 1) * 4096 + 8192;
        const std::string data = "size=" + std::to_string(size);
        if (::mount("tavisto-diskfull", small.c_str(), "tmpfs", 0, data.c_str()) != 0) {
            std::printf("| (tmpfs) | not mounted: needs root | | | |\n");
            break;
        }
        const bool fits = room > n;
        const std::string label = "target on a tmpfs of " + std::to_string(size / 1024) + " KiB, side files' folder on disk";
        Install(s, small, 0, label, !fits, work / "elsewhere");
        ::umount(small.c_str());
    }
    if (ownWork) fs::remove_all(work);

    std::printf("\nfailures: %zu\n", g_failures.size());
    for (const std::string& f : g_failures) std::printf("  %s\n", f.c_str());
    return g_failures.empty() ? 0 : 1;
}
