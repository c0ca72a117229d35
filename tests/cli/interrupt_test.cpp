// Every writing command, interrupted once its temporary exists, leaves no
// file behind and ends with the signal's own status; so does a reader of
// standard output that goes away.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "install_results.h"
#include "mdf_builder.h"
#include "program_fixture.h"
#include "random_bytes.h"
#include "tool_folder.h"

namespace install = tavisto::install;


namespace {

namespace fs = std::filesystem;
using mdftest::Bytes;

// A file of `size` zero bytes that takes no room on the disk.
void WriteSparse(const fs::path& path, std::uint64_t size) {
    std::ofstream(path).close();
    fs::resize_file(path, size);
}

// What a child is doing: blocked reading its standard input.
bool ReadingStandardInput(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, fd;
    in >> number >> fd;
    return number == "0" && fd == "0x0";  // read(0, ...) on x86-64
}

class Interrupts : public clitest::ToolFolder {
public:
    void SetUp() override {
        ToolFolder::SetUp();
        fs::create_directory(dir_ / "tmp");
    }

    // Waits until `ready` holds, while the child runs; false if it ended first.
    static bool WaitUntil(pid_t pid, const std::function<bool()>& ready) {
        // A bound on a hung child, not a measure of anything.
        for (int tries = 0; tries < 120000; ++tries) {
            if (ready()) return true;
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Whether a name in the folder (or "tmp/" in TMPDIR) begins with `prefix`.
    bool HasEntryStartingWith(const std::string& prefix) const {
        const fs::path where = prefix.rfind("tmp/", 0) == 0 ? dir_ / "tmp" : dir_;
        const std::string start = prefix.rfind("tmp/", 0) == 0 ? prefix.substr(4) : prefix;
        for (const auto& e : fs::directory_iterator(where))
            if (e.path().filename().string().rfind(start, 0) == 0) return true;
        return false;
    }

    // Every name in the folder and in TMPDIR, but the captured output.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            const std::string name = fs::relative(e.path(), dir_).string();
            if (name != ".stdout" && name != ".stderr") names.insert(name);
        }
        return names;
    }

    // Inputs for every case: a large OLD and a patch that copies it, a small
    // OLD and a NEW that has nothing in common with it, the bundle's builds.
    void WriteInputs() {
        constexpr std::uint64_t kLarge = 768ull << 20;
        WriteSparse(dir_ / "old", kLarge);
        Write("p.mdf", mdftest::UnchangedPatch(kLarge, clitest::ZerosCrc(kLarge)));
        fs::create_directory(dir_ / "prog");
        Write("prog/oldpatch.mdf", Read("p.mdf"));
        Write("prog/newpatch.mdf", Read("p.mdf"));
        Write("small", mdftest::ToBytes("a small OLD"));
        Write("new", testsupport::RandomBytes(48u << 20, 7));
        const Bytes full = testsupport::RandomBytes(4u << 20, 1);
        Bytes earlier = testsupport::RandomBytes(4u << 20, 2), current = full;
        for (std::size_t i = 0; i < current.size(); i += 4099) current[i] ^= 0x5A;
        Write("earlier.exe", earlier);
        Write("current.exe", current);
        Write("full.exe", full);
        Write("Setup.exe", testsupport::ProgramNamed(install::kSetupProductName, install::kSetupInternalName));
        fs::create_directory(dir_ / "side");
        for (const char* side : {"notes.doc", "names.lst", "default.map", "charset.map"})
            Write(std::string("side/") + side, mdftest::ToBytes(side));
    }
};

const std::vector<std::string> kBundle = {"bundle", "--earlier-demo", "earlier.exe", "--current-demo", "current.exe",
                                          "--full", "full.exe", "--side-files", "side", "--setup", "Setup.exe",
                                          "--out", "out"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct InterruptCase {
    const char* name;
    std::vector<std::string> args;
    // The temporary to wait for ("tmp/..." in TMPDIR); none: wait until the
    // command reads its standard input, a FIFO the test never finishes.
    const char* temporary;
    int signal;
};

const InterruptCase kInterruptCases[] = {
    {"ApplySigint", {"apply", "p.mdf", "old", "out"}, "out.tavisto-", SIGINT},
    {"ApplySigterm", {"apply", "p.mdf", "old", "out"}, "out.tavisto-", SIGTERM},
    {"ApplySighup", {"apply", "p.mdf", "old", "out"}, "out.tavisto-", SIGHUP},
    {"ApplyToStandardOutput", {"apply", "p.mdf", "old", "-"}, "tmp/tavisto-new-", SIGINT},
    {"ApplyPatchFromStandardInput", {"apply", "-", "old", "out"}, nullptr, SIGINT},
    {"MakeSigint", {"make", "small", "new", "patch.mdf"}, "patch.mdf.tmp-", SIGINT},
    {"MakeSigterm", {"make", "small", "new", "patch.mdf"}, "patch.mdf.tmp-", SIGTERM},
    {"InfoFromStandardInput", {"info", "-"}, nullptr, SIGINT},
    {"InfoFromStandardInputSighup", {"info", "-"}, nullptr, SIGHUP},
    {"BundleFolder", kBundle, ".out.bundle-", SIGINT},
    {"BundleZip", With(kBundle, {"--zip", "x.zip"}), ".x.zip.bundle-", SIGTERM},
    {"Install", {"install", "--target", "old", "--from", "prog"}, "__sfw.exe", SIGINT},
};

TEST_F(Interrupts, LeaveNothingBehindAndEndWithTheSignal) {
    for (const InterruptCase& c : kInterruptCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteInputs();
        const std::set<std::string> before = Names();
        const std::string fifo = PathOf("feed");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Held open for writing, so the command waits for more input.
        const int feed = ::open(fifo.c_str(), O_RDWR);
        ASSERT_GE(feed, 0);
        const Bytes head(100, 'M');
        ASSERT_EQ(::write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));

        const pid_t pid = Start(c.args, fifo, -1, PathOf("tmp"));
        ASSERT_GT(pid, 0);
        const bool ready = WaitUntil(pid, [&] {
            return c.temporary != nullptr ? HasEntryStartingWith(c.temporary) : ReadingStandardInput(pid);
        });
        if (!ready) {
            ::kill(pid, SIGKILL);
            Finish(pid);
            ::close(feed);
            ADD_FAILURE() << "the command ended before the interrupt could land: " << ReadText(PathOf(".stderr"));
            continue;
        }
        ASSERT_EQ(::kill(pid, c.signal), 0);
        EXPECT_EQ(Finish(pid), 128 + c.signal) << ReadText(PathOf(".stderr"));
        ::close(feed);
        std::set<std::string> after = Names();
        after.erase("feed");
        std::set<std::string> expected = before;
        expected.erase("feed");
        EXPECT_EQ(after, expected);
    }
}

// `apply P OLD - | head -c 10`: the reader goes, the temporary NEW goes too,
// whether the broken pipe comes as SIGPIPE or (SIGPIPE ignored) as EPIPE.
TEST_F(Interrupts, BrokenPipeLeavesNoTemporary) {
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE");
        SetUp();
        constexpr std::uint64_t kSize = 4u << 20;
        WriteSparse(dir_ / "old", kSize);
        Write("p.mdf", mdftest::UnchangedPatch(kSize, clitest::ZerosCrc(kSize)));
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        struct sigaction ignore {}, old {};
        ignore.sa_handler = ignored ? SIG_IGN : SIG_DFL;
        ::sigaction(SIGPIPE, &ignore, &old);  // the child starts with this
        const pid_t pid = Start({"apply", "p.mdf", "old", "-"}, "/dev/null", pipe[1], PathOf("tmp"));
        ::sigaction(SIGPIPE, &old, nullptr);
        ::close(pipe[1]);
        char ten[10];
        std::size_t got = 0;
        while (got < sizeof ten) {
            const ssize_t n = ::read(pipe[0], ten + got, sizeof ten - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(got, sizeof ten);
        ::close(pipe[0]);
        EXPECT_EQ(Finish(pid), ignored ? 74 : 128 + SIGPIPE) << ReadText(PathOf(".stderr"));
        EXPECT_FALSE(HasEntryStartingWith("tmp/tavisto-new-"));
    }
}

}  // namespace
