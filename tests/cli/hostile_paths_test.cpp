// Outputs that are not ours: apply's NEW and make's PATCH named as a device, a
// FIFO, a socket, a folder, a symbolic link, an existing file. After each run
// the node is still there, of the same kind and unchanged, and nothing hangs.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdf_builder.h"
#include "tool_folder.h"

namespace {

namespace fs = std::filesystem;
using clitest::Outcome;
using mdftest::Bytes;
using mdftest::ToBytes;

// What the test can say of a node: its kind, and what identifies its content.
struct Node {
    mode_t type = 0;  // S_IFREG, S_IFCHR, ...; 0 when nothing is there
    dev_t device = 0;
    bool link = false;
    std::string linkTarget;
};

Node Look(const std::string& path) {
    Node n;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        n.link = true;
        n.linkTarget = fs::read_symlink(path).string();
    }
    if (::stat(path.c_str(), &st) == 0) {
        n.type = st.st_mode & S_IFMT;
        n.device = st.st_rdev;
    }
    return n;
}

class HostilePaths : public clitest::ToolFolder {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ToolFolder::SetUp());
        Write("patch.mdf", mdftest::WorkedExamplePatch());
        Write("old.bin", mdftest::WorkedExampleOld());
        Write("new.bin", mdftest::WorkedExampleNew());
    }

    // The tool under a time limit: a run that hangs ends as 124.
    Outcome RunLimited(std::vector<std::string> args) const {
        args.insert(args.begin(), {"10", TAVISTO_EXE});
        return Run(args, nullptr, nullptr, "/usr/bin/timeout");
    }

    // Files left in the folder under a temporary name of the tool's.
    std::vector<std::string> LeftOvers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".tavisto-") != std::string::npos || name.find(".tmp-") != std::string::npos)
                names.push_back(name);
        }
        return names;
    }

    int socket_ = -1;
    void TearDown() override {
        if (socket_ >= 0) ::close(socket_);
        ToolFolder::TearDown();
    }

    bool MakeSocket(const std::string& name) {
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = PathOf(name);
        if (socket_ < 0 || path.size() >= sizeof address.sun_path) return false;
        std::strcpy(address.sun_path, path.c_str());
        return ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
};

struct Case {
    const char* what;
    // Makes the node "out" in the folder; false when this machine can't.
    std::function<bool(HostilePaths&)> make;
    bool force;
    int status;
    const char* says;  // in the first line on stderr; empty for a success
};

const Bytes kFileContent = ToBytes("a file of the user's");

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"a character device", [](HostilePaths& t) { return ::mknod(t.PathOf("out").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         true, 64, "'out' is a device; only a regular file is written"},
        {"a FIFO", [](HostilePaths& t) { return ::mkfifo(t.PathOf("out").c_str(), 0666) == 0; }, true, 64,
         "'out' is a FIFO"},
        {"a socket", [](HostilePaths& t) { return t.MakeSocket("out"); }, true, 64, "'out' is a socket"},
        {"a folder",
         [](HostilePaths& t) {
             fs::create_directory(t.dir_ / "out");
             t.Write("out/inside", kFileContent);
             return true;
         },
         true, 64, "'out' is a folder"},
        {"a symbolic link to a device",
         [](HostilePaths& t) {
             fs::create_symlink("/dev/null", t.dir_ / "out");
             return true;
         },
         true, 64, "'out' is a device"},
        {"an existing file without --force",
         [](HostilePaths& t) {
             t.Write("out", kFileContent);
             return true;
         },
         false, 64, "'out' exists; -f, --force allows replacing it"},
        {"a symbolic link to an existing file without --force",
         [](HostilePaths& t) {
             t.Write("target", kFileContent);
             fs::create_symlink("target", t.dir_ / "out");
             return true;
         },
         false, 64, "'out' exists; -f, --force allows replacing it"},
        {"an existing file with --force",
         [](HostilePaths& t) {
             t.Write("out", kFileContent);
             return true;
         },
         true, 0, ""},
        {"a symbolic link to a file with --force",
         [](HostilePaths& t) {
             fs::create_directory(t.dir_ / "real");
             t.Write("real/target", kFileContent);
             fs::create_symlink("real/target", t.dir_ / "out");
             return true;
         },
         true, 0, ""},
        {"a dangling symbolic link",
         [](HostilePaths& t) {
             fs::create_symlink("made", t.dir_ / "out");
             return true;
         },
         false, 0, ""},
    };
    return cases;
}

// Runs `command` (its arguments with "out" as the output) over every case.
void RunTable(HostilePaths& t, const char* role, const std::vector<std::string>& command,
              const std::function<void(const Bytes&)>& expectWritten) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        t.TearDown();
        t.SetUp();
        if (!c.make(t)) {
            std::printf("[  SKIP    ] %s: %s can't be made here (%s)\n", role, c.what, std::strerror(errno));
            continue;
        }
        const Node before = Look(t.PathOf("out"));
        std::vector<std::string> args = command;
        if (c.force) args.insert(args.begin() + 1, "--force");
        const Outcome o = t.RunLimited(args);
        EXPECT_EQ(o.status, c.status) << o.err;
        const Node after = Look(t.PathOf("out"));
        EXPECT_EQ(after.link, before.link);
        EXPECT_EQ(after.linkTarget, before.linkTarget);
        EXPECT_EQ(t.LeftOvers(), std::vector<std::string>{});
        if (c.status == 0) {
            EXPECT_EQ(after.type, static_cast<mode_t>(S_IFREG));
            // Through a link, the file it names is written.
            const std::string text = t.ReadText(before.link ? (t.dir_ / before.linkTarget).string() : t.PathOf("out"));
            expectWritten(Bytes(text.begin(), text.end()));
            continue;
        }
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')).find(std::string(role) + " " + c.says), std::string("tavisto: ").size())
            << o.err;
        EXPECT_EQ(after.type, before.type);
        EXPECT_EQ(after.device, before.device);
        if (before.type == S_IFDIR) {
            EXPECT_EQ(t.Read("out/inside"), kFileContent);
        } else if (before.type == S_IFREG) {
            EXPECT_EQ(t.Read("out"), kFileContent);
        }
    }
}

TEST_F(HostilePaths, ApplyWritesOnlyRegularFilesAndReplacesOnlyWithForce) {
    RunTable(*this, "NEW", {"apply", "patch.mdf", "old.bin", "out"},
             [](const Bytes& written) { EXPECT_EQ(written, mdftest::WorkedExampleNew()); });
}

TEST_F(HostilePaths, MakeWritesOnlyRegularFilesAndReplacesOnlyWithForce) {
    RunTable(*this, "PATCH", {"make", "old.bin", "new.bin", "out"}, [](const Bytes& written) {
        EXPECT_GE(written.size(), 128u);
        EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{'M', 'D', 'F', 0}));
    });
}

// The engine's test of NEW comes first: a NEW that already is the patched
// file gives 11 whatever --force says, and stays as it is.
TEST_F(HostilePaths, ANewThatIsAlreadyPatchedGives11WithOrWithoutForce) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "no --force");
        std::vector<std::string> args = {"apply", "patch.mdf", "old.bin", "new.bin"};
        if (force) args.insert(args.begin() + 1, "-f");
        const Outcome o = RunLimited(args);
        EXPECT_EQ(o.status, 11);
        EXPECT_EQ(o.err, "tavisto: NEW file was already patched!\n");
        EXPECT_EQ(Read("new.bin"), mdftest::WorkedExampleNew());
    }
}

}  // namespace
