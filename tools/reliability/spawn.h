// Running the tavisto program from the reliability drivers: one child in a
// given folder, its output in files, a wall-clock limit, and the state of a
// folder read back byte for byte.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mdf_builder.h"

extern char** environ;

namespace rel {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadBytes(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
inline std::string ReadText(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
inline bool WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return f.good();
}

// Every regular file under a folder, by its path relative to it.
using Tree = std::map<std::string, Bytes>;
inline Tree ReadTree(const fs::path& root) {
    Tree tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) || it->is_symlink(ec) || !it->is_directory(ec))
            tree[fs::relative(it->path(), root).string()] = ReadBytes(it->path());
    }
    return tree;
}

inline double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Child {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point start;
};

struct Options {
    fs::path dir;                     // the child's working folder
    fs::path out = "/dev/null";       // standard output
    fs::path err = "/dev/null";       // standard error
    std::uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE for the child; 0: none
};

// Starts a child; SIGXFSZ is ignored in it so that a write past the limit
// fails with EFBIG, as on a full disk.
inline Child Start(const std::vector<std::string>& args, const Options& o) {
    Child c;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    c.start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(o.dir.c_str()) != 0) ::_exit(125);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(o.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(o.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(125);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        if (o.fileSizeLimit != 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {o.fileSizeLimit, o.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execve(argv[0], argv.data(), environ);
        ::_exit(126);
    }
    c.pid = pid;
    return c;
}

struct Ended {
    int status = -1;     // exit code, or 128 + signal
    bool timedOut = false;
    double seconds = 0;
};

// Waits for the child at most `limit` seconds, then kills it.
inline Ended Wait(const Child& c, double limit) {
    Ended e;
    int raw = 0;
    for (;;) {
        const pid_t r = ::waitpid(c.pid, &raw, WNOHANG);
        if (r == c.pid) break;
        if (r < 0) return e;
        if (Seconds(std::chrono::steady_clock::now() - c.start) > limit) {
            ::kill(c.pid, SIGKILL);
            ::waitpid(c.pid, &raw, 0);
            e.timedOut = true;
            break;
        }
        const struct timespec pause = {0, 200000};
        ::nanosleep(&pause, nullptr);
    }
    e.seconds = Seconds(std::chrono::steady_clock::now() - c.start);
    e.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return e;
}

inline Ended Run(const std::vector<std::string>& args, const Options& o, double limit) {
    const Child c = Start(args, o);
    if (c.pid < 0) return {};
    return Wait(c, limit);
}

// A sanitizer's report in a child's standard error.
inline bool HasSanitizerReport(const std::string& err) {
    return err.find("AddressSanitizer") != std::string::npos || err.find("LeakSanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos ||
           err.find("UndefinedBehaviorSanitizer") != std::string::npos;
}

// A fresh working folder: on tmpfs when asked and there is one.
inline fs::path MakeWork(const std::string& name, bool tmpfs) {
    const std::string base = tmpfs && fs::exists("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string();
    std::string pattern = base + "/" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// A patch the maker wrote: `tavisto make` in `dir`, read back.
inline bool MakePatch(const std::string& tavisto, const fs::path& dir, const Bytes& old, const Bytes& made,
                      const std::vector<std::string>& options, Bytes* patch) {
    fs::create_directories(dir);
    WriteBytes(dir / "old", old);
    WriteBytes(dir / "new", made);
    std::vector<std::string> args{tavisto, "make", "old", "new", "patch"};
    args.insert(args.end(), options.begin(), options.end());
    Options o;
    o.dir = dir;
    if (Run(args, o, 600).status != 0) return false;
    *patch = ReadBytes(dir / "patch");
    return !patch->empty();
}

// The two folders of an install under `dir`, made afresh: prog/ (the program
// folder, given with --from) holds both patches and the side files, target/
// the files given, the target app.exe among them.
inline void LayOutInstall(const fs::path& dir, const Bytes& oldpatch, const Bytes& newpatch, const Tree& sideFiles,
                          const Tree& target) {
    const fs::path prog = dir / "prog", targetDir = dir / "target";
    fs::remove_all(prog);
    fs::remove_all(targetDir);
    fs::create_directories(prog);
    fs::create_directories(targetDir);
    WriteBytes(prog / "oldpatch.mdf", oldpatch);
    WriteBytes(prog / "newpatch.mdf", newpatch);
    for (const auto& [name, bytes] : sideFiles) WriteBytes(prog / name, bytes);
    for (const auto& [name, bytes] : target) WriteBytes(targetDir / name, bytes);
}

// A sound patch for an OLD that none of the drivers uses: the second patch
// of an install, which must never fit.
inline const Bytes& OtherPatch() {
    static const Bytes patch = mdftest::PatchBuilder(4).CopyOld().Build(mdftest::ToBytes("another build")).file;
    return patch;
}

}  // namespace rel
