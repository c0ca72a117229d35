// Wall time of applying the benchmark patch, as a ratio to cp of the same OLD.
// Both run as child processes under the same conditions: OLD and the patch
// read just before (page cache), the target removed before each run, the
// target in the same folder, the two commands alternating so that drift hits
// both. Then the checksum pass alone, in process, to split the apply time.
// tavisto apply flushes NEW to the disk before it takes its name, and its
// folder after, so that the name is on the disk too; cp leaves its copy in
// the page cache, so cp's copy and its folder are flushed too (fsync) and
// timed apart: the durable ratio sets the same work side by side.
//
//   tavisto_bench_wall RUNS DATA_FOLDER OUT_FOLDER APPLY_COMMAND...
//
// APPLY_COMMAND is run with PATCH OLD NEW appended, e.g. "tavisto apply".
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crc32.h"

namespace engine = tavisto::engine;

extern char** environ;

namespace {

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) * 1e-3; }

struct Sample {
    double wall = 0, user = 0, sys = 0;  // milliseconds
    double flush = 0;                    // fsync of the target and its folder afterwards, when asked
};

struct Series {
    std::string label;
    std::vector<std::string> argv;
    std::string target;
    std::string log;
    std::vector<Sample> samples;
    bool flush = false;  // fsync the target and its folder after each run, timed apart
};

bool FsyncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// fsync of a whole file and then of its folder (its name), as tavisto apply
// does; in milliseconds, negative when it fails.
double Flush(const std::string& path) {
    const double start = Now();
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const bool ok = FsyncPath(path, O_RDONLY) && FsyncPath(folder, O_RDONLY | O_DIRECTORY);
    return ok ? (Now() - start) * 1e3 : -1;
}

// Reads a whole file so that it sits in the page cache; false when it cannot.
bool Touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    static std::vector<char> buffer(1 << 20);
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
    }
    ::close(fd);
    return got == 0;
}

bool Run(Series& s, Sample* out) {
    if (!s.target.empty() && ::unlink(s.target.c_str()) != 0 && errno != ENOENT) {
        std::perror(s.target.c_str());
        return false;
    }
    std::vector<char*> argv;
    for (auto& a : s.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Output goes to a log, so no progress bar is drawn and a failure can be shown.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, s.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    const double start = Now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return false;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    out->wall = (Now() - start) * 1e3;
    out->user = Ms(usage.ru_utime);
    out->sys = Ms(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d); its output:\n", s.label.c_str(), status);
        if (std::FILE* log = std::fopen(s.log.c_str(), "r")) {
            int c;
            while ((c = std::fgetc(log)) != EOF) std::fputc(c, stderr);
            std::fclose(log);
        }
        return false;
    }
    if (s.flush && (out->flush = Flush(s.target)) < 0) {
        std::perror(s.target.c_str());
        return false;
    }
    return true;
}

bool SameContents(const std::string& a, const std::string& b) {
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same) {
        const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename Field>
std::vector<double> Pick(const std::vector<Sample>& samples, Field field) {
    std::vector<double> v;
    for (const Sample& s : samples) v.push_back(s.*field);
    return v;
}


double Timed(std::uint32_t (*checksum)(const char*), const std::string& path, bool* ok) {
    const double start = Now();
    *ok = checksum(path.c_str()) != 0 && *ok;
    return (Now() - start) * 1e3;
}

void PrintRow(const char* label, const std::vector<double>& wall, const std::vector<Sample>* samples) {
    std::printf("  %-32s %8.1f %8.1f %8.1f", label, Median(wall), *std::min_element(wall.begin(), wall.end()),
                *std::max_element(wall.begin(), wall.end()));
    if (samples != nullptr)
        std::printf(" %8.1f %8.1f", Median(Pick(*samples, &Sample::user)), Median(Pick(*samples, &Sample::sys)));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: tavisto_bench_wall RUNS DATA_FOLDER OUT_FOLDER APPLY_COMMAND...\n");
        return 64;
    }
    const int runs = std::atoi(argv[1]);
    const std::string data = argv[2], out = argv[3];
    const std::string oldPath = data + "/old.bin", patch = data + "/patch.mdf", expected = data + "/new.bin";

    Series cp{"cp OLD NEW", {"cp", oldPath, out + "/cp.bin"}, out + "/cp.bin", out + "/cp.log", {}, true};
    Series apply{"", {}, out + "/new.bin", out + "/apply.log", {}};
    for (int i = 4; i < argc; ++i) apply.argv.push_back(argv[i]);
    for (const std::string& a : {patch, oldPath, apply.target}) apply.argv.push_back(a);
    const char* program = std::strrchr(argv[4], '/') ? std::strrchr(argv[4], '/') + 1 : argv[4];
    apply.label = std::string(program) + (argc > 5 ? std::string(" ") + argv[5] : "") + " PATCH OLD NEW";
    // The same program doing next to nothing: what starting a process costs.
    Series start{std::string(program) + " --version", {argv[4], "--version"}, "", out + "/start.log", {}};

    // Per round, besides the two commands: the checksum pass over OLD and over
    // the NEW just built, in this process, as ApplyPatch makes them.
    std::vector<double> crcOld, crcNew;
    bool checksummed = true;
    // One unmeasured round first: page cache, file system metadata, the binaries.
    for (int round = -1; round < runs; ++round) {
        if (!Touch(oldPath) || !Touch(patch)) {
            std::fprintf(stderr, "cannot read the fixture in %s\n", data.c_str());
            return 1;
        }
        Series* order[2] = {&cp, &apply};
        if (round % 2 != 0) std::swap(order[0], order[1]);
        for (Series* s : order) {
            Sample sample;
            if (!Run(*s, &sample)) return 1;
            if (round >= 0) s->samples.push_back(sample);
        }
        if (round == -1 && !SameContents(apply.target, expected)) {
            std::fprintf(stderr, "the apply reported success but NEW differs from %s\n", expected.c_str());
            return 1;
        }
        Sample sample;
        if (!Run(start, &sample)) return 1;
        const double old = Timed(engine::FileCrc32, oldPath, &checksummed);
        const double made = Timed(engine::FileCrc32, apply.target, &checksummed);
        if (round >= 0) {
            start.samples.push_back(sample);
            crcOld.push_back(old);
            crcNew.push_back(made);
        }
    }
    if (!checksummed) {
        std::fprintf(stderr, "a checksum pass could not read its file\n");
        return 1;
    }

    std::printf("Wall time, %d runs each, alternating, files in the page cache; milliseconds:\n", runs);
    std::printf("  %-32s %8s %8s %8s %8s %8s\n", "", "median", "min", "max", "user", "sys");
    PrintRow(cp.label.c_str(), Pick(cp.samples, &Sample::wall), &cp.samples);
    std::vector<double> cpDurable;
    for (const Sample& c : cp.samples) cpDurable.push_back(c.wall + c.flush);
    PrintRow("cp OLD NEW, fsync of NEW, folder", cpDurable, nullptr);
    PrintRow(apply.label.c_str(), Pick(apply.samples, &Sample::wall), &apply.samples);
    PrintRow(start.label.c_str(), Pick(start.samples, &Sample::wall), &start.samples);
    PrintRow("FileCrc32(OLD), in process", crcOld, nullptr);
    PrintRow("FileCrc32(NEW), in process", crcNew, nullptr);

    const double cpMedian = Median(Pick(cp.samples, &Sample::wall));
    const double applyMedian = Median(Pick(apply.samples, &Sample::wall));
    const double startMedian = Median(Pick(start.samples, &Sample::wall));
    const double checks = Median(crcOld) + Median(crcNew);
    const double build = applyMedian - checks - startMedian;
    const double ratio = applyMedian / cpMedian;
    const double durable = applyMedian / Median(cpDurable);
    std::printf("apply / cp (medians): %.2f, in the page cache beside apply's flushed NEW\n", ratio);
    std::printf("apply / (cp and its fsyncs), the same work: %.2f (target <= 2.0) %s\n", durable,
                durable <= 2.0 ? "met" : "NOT MET");
    std::printf("apply %.1f ms = checksum passes %.1f (%.0f %%) + process start %.1f (%.0f %%)"
                " + build and the rest %.1f (%.0f %%)\n",
                applyMedian, checks, 100 * checks / applyMedian, startMedian, 100 * startMedian / applyMedian, build,
                100 * build / applyMedian);
    std::printf("  the build (read OLD, write NEW) beside cp: %.2f x\n", build / cpMedian);
    ::unlink(cp.target.c_str());
    ::unlink(apply.target.c_str());
    return 0;
}
