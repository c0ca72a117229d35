// A private folder to run the tavisto program in, as a user would: it starts
// the program there, captures its output and exit status, and reads back the
// files it leaves.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crc32.h"
#include "mdf_builder.h"
#include "temp_folder.h"
#include "test_files.h"

extern char** environ;

namespace clitest {

namespace fs = std::filesystem;
using mdftest::Bytes;

// The CRC-32 of `size` zero bytes (a sparse file's), by the engine's fast
// checksum: the reference one would take seconds per gigabyte.
inline std::uint32_t ZerosCrc(std::uint64_t size) {
    static const std::vector<std::uint8_t> zeros(1 << 20, 0);
    std::uint32_t crc = 0;
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = left < zeros.size() ? static_cast<std::size_t>(left) : zeros.size();
        crc = tavisto::engine::Crc32Buffer(zeros.data(), n, crc);
        left -= n;
    }
    return crc;
}

struct Outcome {
    int status = -1;  // the exit code, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

class ToolFolder : public ::testing::Test {
public:
    // Each SetUp starts in a new, empty folder: a table's case may call it again.
    void SetUp() override {
        ASSERT_TRUE(folder_.Renew());
        dir_ = folder_.root();
    }

    std::string PathOf(const std::string& name) const { return folder_.Path(name); }
    bool Exists(const std::string& name) const { return testsupport::Exists(PathOf(name)); }
    void Write(const std::string& name, const Bytes& bytes) const {
        ASSERT_TRUE(testsupport::WriteAll(PathOf(name), bytes)) << name;
    }
    Bytes Read(const std::string& name) const { return testsupport::ReadBytes(PathOf(name)); }
    // The file's text; empty when it can't be read.
    static std::string ReadText(const std::string& path) {
        const Bytes bytes = testsupport::ReadBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }

    // Runs `program` with `args` in the folder, standard input empty; standard
    // output goes to `stdoutPath` and standard error to `stderrPath` when they
    // are given, and are captured otherwise.
    Outcome Run(const std::vector<std::string>& args, const char* stdoutPath = nullptr,
                const char* stderrPath = nullptr, const std::string& program = TAVISTO_EXE) const {
        const std::string outPath = PathOf(".stdout"), errPath = PathOf(".stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input_.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath ? stdoutPath : outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath ? stderrPath : errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());

        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        Outcome o;
        pid_t pid;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return o;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
        }
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (stdoutPath == nullptr) o.out = ReadText(outPath);
        if (stderrPath == nullptr) o.err = ReadText(errPath);
        return o;
    }

    // Runs the program with the file `name` in the folder as standard input.
    Outcome RunWithInput(const std::string& name, const std::vector<std::string>& args) {
        input_ = PathOf(name);
        const Outcome o = Run(args);
        input_ = "/dev/null";
        return o;
    }

    // Runs the program with standard error on a pseudo-terminal, as a user at a
    // terminal sees it; `shown` receives what the terminal got.
    // `columns`, when given, is the terminal's width.
    Outcome RunOnTerminal(const std::vector<std::string>& args, std::string* shown, unsigned short columns = 0) const {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            if (master >= 0) ::close(master);
            return {};
        }
        if (columns != 0) {
            struct winsize size {};
            size.ws_col = columns;
            size.ws_row = 24;
            EXPECT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
        }
        const std::string terminal = ::ptsname(master);
        const Outcome o = Run(args, nullptr, terminal.c_str());
        shown->clear();
        char chunk[256];
        ssize_t got;
        while ((got = ::read(master, chunk, sizeof chunk)) > 0) shown->append(chunk, static_cast<std::size_t>(got));
        ::close(master);
        return o;
    }

    // Starts the program in the folder and returns at once: standard input
    // `input` (a path), standard output the file ".stdout" or the pipe `out`,
    // standard error ".stderr"; TMPDIR is `tmpdir` when one is given.
    pid_t Start(const std::vector<std::string>& args, const std::string& input, int out = -1,
                const std::string& tmpdir = "") const {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        if (out >= 0)
            posix_spawn_file_actions_adddup2(&actions, out, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, PathOf(".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, PathOf(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        std::vector<std::string> env;
        if (!tmpdir.empty()) env.push_back("TMPDIR=" + tmpdir);
        for (char** e = environ; *e != nullptr; ++e)
            if (tmpdir.empty() || std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(TAVISTO_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, TAVISTO_EXE, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        return rc == 0 ? pid : -1;
    }

    // Waits for a started program: its exit code, or 128 + the signal that
    // ended it; `usage`, when given, receives what it used (its peak memory).
    static int Finish(pid_t pid, struct rusage* usage = nullptr) {
        int status = 0;
        struct rusage ignored {};
        while (::wait4(pid, &status, 0, usage != nullptr ? usage : &ignored) < 0) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    testsupport::TempFolder folder_{"tavisto-cli-"};
    fs::path dir_;
    std::string input_ = "/dev/null";
};

}  // namespace clitest
