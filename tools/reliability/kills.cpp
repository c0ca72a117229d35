// Kills during an install: runs `tavisto install` on a target of several MiB
// and sends SIGKILL after a random delay (deterministic from the seed) spread
// over the whole run. After each kill the target must be byte for byte the
// old or the new build; what is on disk tells the phase the kill fell in.
// Then the install runs again and must finish the upgrade, or find it done.
// Prints the kills by phase and the reruns by result; exits 1 when any rule
// was broken.
//
// With --cross-volume the target folder (of the side files) is on a tmpfs and
// the target on the disk; NEW is built beside the target all the same, and
// only the side files cross to the other file system.
//
//   tavisto_kills --tavisto PATH [--runs N] [--seed N] [--size MiB] [--work DIR] [--cross-volume 1]
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mdf_builder.h"
#include "spawn.h"

namespace {

using namespace rel;

const char* const kSideFiles[] = {"notes.doc", "names.lst", "default.map", "charset.map"};

Bytes Pseudo(std::mt19937& rng, std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; i += 4096) {
        // Runs of pages with small differences, as builds of one program are.
        const std::uint8_t base = static_cast<std::uint8_t>(rng());
        for (std::size_t j = i; j < std::min(n, i + 4096); ++j)
            out[j] = static_cast<std::uint8_t>(base + (j * 7 % 251) + (rng() % 16 == 0 ? rng() : 0));
    }
    return out;
}

struct Setup {
    Bytes old, made, patch, other;
    fs::path elsewhere;  // the target folder on another file system, or empty
};

// Where NEW is built: beside the target, whatever the target folder.
fs::path Temporary(const fs::path& dir) { return dir / "target" / "__sfw.exe"; }
fs::path SideFolder(const Setup& s, const fs::path& dir) { return s.elsewhere.empty() ? dir / "target" : s.elsewhere; }

void Prepare(const Setup& s, const fs::path& dir) {
    fs::remove_all(dir);
    Tree sides;
    for (const char* name : kSideFiles) sides[name] = mdftest::ToBytes(std::string("side ") + name);
    LayOutInstall(dir, s.patch, s.other, sides, {{"app.exe", s.old}, {"notes.doc", mdftest::ToBytes("the old notes")}});
    if (!s.elsewhere.empty()) {
        fs::remove_all(s.elsewhere);
        fs::create_directories(s.elsewhere);
        WriteBytes(s.elsewhere / "notes.doc", mdftest::ToBytes("the old notes"));
    }
}

// What the disk says about how far the install got.
std::string Phase(const Setup& s, const fs::path& dir, std::string* broken) {
    const fs::path target = dir / "target" / "app.exe", temp = Temporary(dir);
    if (!fs::exists(target)) {
        *broken = "the target is missing";
        return "target missing";
    }
    const Bytes t = ReadBytes(target);
    const bool isOld = t == s.old, isNew = t == s.made;
    if (!isOld && !isNew) {
        *broken = "the target is neither build (" + std::to_string(t.size()) + " bytes)";
        return "target partial";
    }
    const bool patchesLeft = fs::exists(dir / "prog" / "oldpatch.mdf") || fs::exists(dir / "prog" / "newpatch.mdf");
    if (isOld) {
        if (!fs::exists(temp)) return "1 before the build";
        if (ReadBytes(temp) != s.made) return "2 building NEW";
        return "3 NEW built, not yet in place";
    }
    if (fs::exists(temp)) *broken = "a temporary file is left beside the new target";
    int copied = 0;
    for (const char* name : kSideFiles)
        if (ReadBytes(SideFolder(s, dir) / name) == mdftest::ToBytes(std::string("side ") + name)) ++copied;
    if (copied < 4) return "4 replaced, copying side files";
    if (patchesLeft) return "5 side files copied, deleting patches";
    return "6 patches deleted";
}

}  // namespace

int main(int argc, char** argv) {
    std::string tavisto;
    int runs = 300;
    unsigned seed = 1;
    std::size_t mib = 8;
    fs::path work;
    bool crossVolume = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--tavisto") tavisto = fs::absolute(v).string();
        else if (a == "--runs") runs = std::atoi(v);
        else if (a == "--seed") seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        else if (a == "--size") mib = std::strtoul(v, nullptr, 10);
        else if (a == "--work") work = v;
        else if (a == "--cross-volume") crossVolume = std::atoi(v) != 0;
    }
    if (tavisto.empty() || argc % 2 == 0) {
        std::fprintf(stderr,
                     "usage: tavisto_kills --tavisto PATH [--runs N] [--seed N] [--size MiB] [--work DIR] "
                     "[--cross-volume 1]\n");
        return 64;
    }
    const bool ownWork = work.empty();
    if (ownWork) {
// On disk, not tmpfs: the replacement syncs, as it would for the user.
        work = MakeWork("tavisto-kills", false);
        if (work.empty()) return 2;
    }

    std::mt19937 rng(seed);
    Setup s;
    s.old = Pseudo(rng, mib << 20);
    s.made = s.old;
    for (std::size_t at = 1000; at < s.made.size(); at += 100000 + rng() % 200000)
        for (std::size_t j = 0; j < 64 && at + j < s.made.size(); ++j) s.made[at + j] ^= static_cast<std::uint8_t>(rng());
    s.made.resize(s.made.size() + 12345, 0x5A);
    if (!MakePatch(tavisto, work / "make", s.old, s.made, {}, &s.patch)) {
        std::fprintf(stderr, "tavisto_kills: tavisto make failed\n");
        return 2;
    }
    s.other = OtherPatch();
    fs::path elsewhereRoot;
    if (crossVolume) {
        elsewhereRoot = MakeWork("tavisto-kills-folder", true);
        struct stat a {}, b {};
        if (elsewhereRoot.empty() || ::stat(elsewhereRoot.c_str(), &a) != 0 || ::stat(work.c_str(), &b) != 0 ||
            a.st_dev == b.st_dev) {
            std::fprintf(stderr, "tavisto_kills: --cross-volume needs /dev/shm on another file system than %s\n",
                         work.c_str());
            return 2;
        }
        s.elsewhere = elsewhereRoot / "folder";
    }

    const fs::path dir = work / "run";
    std::vector<std::string> install = {tavisto, "install", "--target", "target/app.exe", "--from", "prog"};
    if (crossVolume) install.insert(install.end(), {"--target-folder", s.elsewhere.string()});
    Options o;
    o.dir = dir;
    o.err = work / "err";

    // The undisturbed run: how long the kills are spread over.
    std::vector<double> took;
    for (int i = 0; i < 3; ++i) {
        Prepare(s, dir);
        const Ended e = Run(install, o, 120);
        std::string broken;
        if (e.status != 0 || Phase(s, dir, &broken) != "6 patches deleted" || !broken.empty()) {
            std::fprintf(stderr, "tavisto_kills: the undisturbed install failed (exit %d) %s\n", e.status,
                         broken.c_str());
            return 2;
        }
        took.push_back(e.seconds);
    }
    std::sort(took.begin(), took.end());
    const double span = took[1] * 1.1;

    std::map<std::string, int> phases, reruns;
    std::vector<std::string> failures;
    std::uniform_real_distribution<double> delay(0, span);
    // Runs that end before their kill do not count towards the kills asked for.
    int killed = 0, attempts = 0;
    for (int i = 0; killed < runs && attempts < 3 * runs; ++i, ++attempts) {
        Prepare(s, dir);
        const double wait = delay(rng);
        const Child c = Start(install, o);
        const struct timespec pause = {static_cast<time_t>(wait), static_cast<long>((wait - static_cast<long>(wait)) * 1e9)};
        ::nanosleep(&pause, nullptr);
        ::kill(c.pid, SIGKILL);
        const Ended e = Wait(c, 60);
        if (e.status == 128 + SIGKILL) ++killed;
        std::string broken;
        const std::string phase = e.status == 128 + SIGKILL ? Phase(s, dir, &broken) : "7 ended before the kill";
        ++phases[phase];
        const std::string tag = "run " + std::to_string(i) + " (kill at " + std::to_string(wait * 1000) + " ms, " + phase + ")";
        if (!broken.empty()) {
            failures.push_back(tag + ": " + broken);
            continue;
        }

        // The rerun finishes the upgrade at once: a temporary file left by the
        // killed run is removed before the build.
        const bool wasNew = ReadBytes(dir / "target" / "app.exe") == s.made;
        const bool patchesLeft = fs::exists(dir / "prog" / "oldpatch.mdf");
        const Ended r1 = Run(install, o, 120);
        std::string outcome = "exit " + std::to_string(r1.status);
        bool ok;
        if (wasNew) {
            // Already upgraded: the target is what a patch makes (5), or the patches are gone (1).
            ok = r1.status == (patchesLeft ? 5 : 1);
        } else {
            ok = r1.status == 0;
        }
        ++reruns[(wasNew ? "target new: " : "target old: ") + outcome];
        std::string after;
        Phase(s, dir, &after);
        if (!ok) failures.push_back(tag + ": rerun " + outcome);
        if (!after.empty()) failures.push_back(tag + ": after the rerun " + after);
        if (ReadBytes(dir / "target" / "app.exe") != s.made) failures.push_back(tag + ": the rerun did not give NEW");
        if (fs::exists(Temporary(dir))) failures.push_back(tag + ": the rerun left the temporary file");
        for (const auto& entry : fs::directory_iterator(SideFolder(s, dir))) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".tavisto-copy-", 0) == 0) {
                ++phases["(a side file's copy left behind)"];
                fs::remove(entry.path());
            }
        }
    }
    if (ownWork) fs::remove_all(work);
    if (!elsewhereRoot.empty()) fs::remove_all(elsewhereRoot);

    if (killed < runs) failures.push_back("only " + std::to_string(killed) + " runs were killed before they ended");
    if (crossVolume) std::printf("target folder on another file system (%s)\n", elsewhereRoot.c_str());
    std::printf("seed %u, %d kills in %d runs, target %zu bytes, NEW %zu bytes, patch %zu bytes, undisturbed install %.0f ms, "
                "kills spread over 0-%.0f ms\n\n",
                seed, killed, attempts, s.old.size(), s.made.size(), s.patch.size(), took[1] * 1000, span * 1000);
    std::printf("| phase the kill fell in (from what is on disk) | kills |\n|---|---|\n");
    for (const auto& [phase, n] : phases) std::printf("| %s | %d |\n", phase.c_str(), n);
    std::printf("\n| state after the kill: rerun results | runs |\n|---|---|\n");
    for (const auto& [what, n] : reruns) std::printf("| %s | %d |\n", what.c_str(), n);
    std::printf("\nfailures: %zu\n", failures.size());
    for (std::size_t i = 0; i < failures.size() && i < 40; ++i) std::printf("  %s\n", failures[i].c_str());
    return failures.empty() ? 0 : 1;
}
