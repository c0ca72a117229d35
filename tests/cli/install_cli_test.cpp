// tavisto install as an administrator runs it for a silent upgrade: exit
// codes, the installer's messages, the files it leaves, the progress line;
// and the text progress line itself, driven through the nine functions.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "install_results.h"
#include "mdf_builder.h"
#include "reference_crc32.h"
#include "progress_bar.h"
#include "text_progress.h"
#include "tool_folder.h"

namespace install = tavisto::install;

namespace {

namespace fs = std::filesystem;
using mdftest::Bytes;
using mdftest::ToBytes;

// What the tool prints for each result: the installer's message.
constexpr char kDone[] = TEXT_INSTALL_DONE "\n";
constexpr char kTargetMissing[] = "tavisto: " TEXT_TARGET_MISSING "\n";
constexpr char kPatchUnusable[] = "tavisto: " TEXT_PATCH_UNUSABLE "\n";
constexpr char kWrongVersion[] = "tavisto: " TEXT_WRONG_VERSION "\n";
constexpr char kConvertFailed[] = "tavisto: " TEXT_CONVERT_FAILED "\n";
constexpr char kAnotherRunning[] = "tavisto: " TEXT_ANOTHER_INSTALL "\n";
constexpr int kAnotherRunningExit = install::OutcomeOf(install::kInstallAnotherRunning).exitCode;

// NEW from literal blocks only; the engine's own tests cover the other operations.
Bytes LiteralPatch(const Bytes& old, const Bytes& neu, const std::string& owner = "") {
    constexpr std::size_t kBlock = 64;
    mdftest::PatchBuilder b(kBlock);
    b.Owner(owner);
    for (std::size_t at = 0; at < neu.size(); at += kBlock)
        b.CopyLiteral(Bytes(neu.begin() + at, neu.begin() + std::min(neu.size(), at + kBlock)));
    return b.Build(old).file;
}

Bytes Filled(std::size_t size, char first) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(first + i % 23);
    return b;
}
const Bytes kDemo = Filled(1000, 'a');
const Bytes kOlderDemo = Filled(900, 'A');
const Bytes kFull = Filled(1280, '0');
const Bytes kOther = Filled(1100, 'z');

std::string Hex8(std::uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
    return text;
}  // a build neither patch knows  // 20 blocks: 7 progress calls, the line ends at 60 %

using clitest::Outcome;

// Each test starts with an installer folder "program" and an installed "product" whose executable
// is still kDemo. The tool runs as its own process, and the tests judge it by exit status, output
// and the files left behind.
class InstallCli : public clitest::ToolFolder {
public:
    void SetUp() override {
        // The base goes first because the lines below build on dir_.
        ToolFolder::SetUp();
        fs::create_directories(dir_ / "program");
        fs::create_directories(dir_ / "product");
        // oldpatch.mdf fits kDemo, the content put at the target below, and newpatch.mdf fits
        // kOlderDemo. A plain run therefore has to choose oldpatch.mdf, and both patches lead to
        // kFull.
        Write("program/oldpatch.mdf", LiteralPatch(kDemo, kFull));
        Write("program/newpatch.mdf", LiteralPatch(kOlderDemo, kFull));
        // A file beside the patches, which a successful install has to copy to the target's
        // folder.
        Write("program/notes.doc", ToBytes("notes of the full build"));
        Write("product/vorlane.exe", kDemo);
    }

    // The command line of a plain run, with any further arguments.
    std::vector<std::string> Install(std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"install", "--target", PathOf("product/vorlane.exe"), "--from",
                                         PathOf("program")};
        // Further arguments go last, after the complete --target and --from pairs, so none of them
        // can be taken as the value of either.
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Compares with the state that SetUp leaves, so it only fits a test that has not changed the
    // target itself. The patches count as evidence too, since a successful run without
    // --keep-patches removes them.
    void ExpectUntouched() const {
        EXPECT_EQ(Read("product/vorlane.exe"), kDemo);
        EXPECT_TRUE(Exists("program/oldpatch.mdf"));
        EXPECT_TRUE(Exists("program/newpatch.mdf"));
        EXPECT_FALSE(Exists("product/notes.doc"));
        EXPECT_FALSE(Exists("product/__sfw.exe"));
    }
};

// The messages ask the user to contact the vendor the patches name (make
// --owner), not a vendor of our own; a name with control characters can't
// forge lines.
TEST_F(InstallCli, MessagesNameTheVendorThePatchesName) {
    const struct {
        const char* owner;
        const char* contact;
    } cases[] = {
        {"Acme Corp.", "Contact Acme Corp. for assistance\n"},
        {"", "Contact Zandrel Ltd. for assistance\n"},
        {"Evil\nforged", "Contact Evil\\nforged for assistance\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner);
        Write("program/oldpatch.mdf", LiteralPatch(kDemo, kFull, c.owner));
        Write("program/newpatch.mdf", LiteralPatch(kOlderDemo, kFull, c.owner));
        Write("product/vorlane.exe", kOther);
        const Outcome o = Run(Install());
        EXPECT_EQ(o.status, 2);
        const std::string said = "tavisto: Original executable file was modified or is of wrong version.\n";
        EXPECT_EQ(o.err.substr(0, said.size() + std::string(c.contact).size()), said + c.contact) << o.err;
    }
}

// --json: one object per run on standard output, whatever the outcome.
TEST_F(InstallCli, JsonIsOneObjectPerRun) {
    const std::string crcDemo = Hex8(mdftest::ReferenceCrc32(kDemo));
    Outcome o = Run(Install({"--json", "--keep-patches"}));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "{\"schema\":1,\"result\":0,\"exitCode\":0,\"message\":\"" TEXT_INSTALL_DONE "\",\"target\":\"" +
                         PathOf("product/vorlane.exe") + "\",\"programFolder\":\"" + PathOf("program") +
                         "/\",\"patch\":\"" + PathOf("program/oldpatch.mdf") + "\",\"targetCrc\":\"" + crcDemo +
                         "\",\"alreadyFull\":false,\"patchesRemain\":false,\"cause\":null}\n");

    // Again: the target is the full build now.
    o = Run(Install({"--json"}));
    EXPECT_EQ(o.status, 5);
    EXPECT_NE(o.out.find("\"result\":2,\"exitCode\":5,\"message\":\"" TEXT_ALREADY_FULL "\""), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("\"alreadyFull\":true"), std::string::npos) << o.out;

    fs::remove(dir_ / "program/newpatch.mdf");
    o = Run(Install({"--json"}));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "{\"schema\":1,\"result\":1,\"exitCode\":1,\"message\":\"Updating file cannot be found or is "
                     "corrupt.\\nContact Zandrel Ltd. for assistance\",\"target\":\"" +
                         PathOf("product/vorlane.exe") + "\",\"programFolder\":\"" + PathOf("program") +
                         "/\",\"patch\":null,\"targetCrc\":null,\"alreadyFull\":false,\"patchesRemain\":false,"
                         "\"cause\":{\"operation\":\"opening\",\"path\":\"" +
                         PathOf("program/newpatch.mdf") + "\",\"reason\":\"No such file or directory\"}}\n");
    EXPECT_NE(o.err.find("tavisto: opening"), std::string::npos) << o.err;
}

TEST_F(InstallCli, UpgradesAndSaysSoOnStandardOutput) {
    const Outcome o = Run(Install());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kDone);
    EXPECT_EQ(o.err, "");  // no terminal, no bar
    EXPECT_EQ(Read("product/vorlane.exe"), kFull);
    EXPECT_EQ(Read("product/notes.doc"), ToBytes("notes of the full build"));
    EXPECT_FALSE(Exists("product/__sfw.exe"));
    EXPECT_FALSE(Exists("program/oldpatch.mdf"));
    EXPECT_FALSE(Exists("program/newpatch.mdf"));
}

TEST_F(InstallCli, EachResultHasItsExitCodeAndTheInstallersMessage) {
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(InstallCli&)> arrange;
        int status;
        std::function<std::string(const InstallCli&)> err;
    };
    const auto kConvertFailedNoFolder = [](const InstallCli& t) {
        return std::string(kConvertFailed) + "tavisto: copying to " + t.PathOf("missing") +
               "/notes.doc: No such file or directory\n";
    };
    const auto kConvertFailedSideFolder = [](const InstallCli& t) {
        return std::string(kConvertFailed) + "tavisto: copying to " + t.PathOf("product/notes.doc") +
               ": a folder is in its place\n";
    };
    const std::vector<Case> cases = {
        {"nothing at the target",
         [](InstallCli& t) {
             return std::vector<std::string>{"install", "--target=" + t.PathOf("product/missing.exe"),
                                             "--from=" + t.PathOf("program")};
         },
         4,
         [](const InstallCli& t) {
             return kTargetMissing + ("tavisto: finding " + t.PathOf("product/missing.exe") +
                                      ": no file or folder is there\n");
         }},
        // Each failure names where it looked and why.
        {"a patch file missing",
         [](InstallCli& t) {
             fs::rename(t.dir_ / "program/newpatch.mdf", t.dir_ / "newpatch.mdf");
             return t.Install();
         },
         1,
         [](const InstallCli& t) {
             return kPatchUnusable + ("tavisto: opening " + t.PathOf("program/newpatch.mdf") +
                                      ": No such file or directory\n");
         }},
        {"a patch file no MDF file",
         [](InstallCli& t) {
             t.Write("program/oldpatch.mdf", ToBytes("PK not a patch"));
             return t.Install();
         },
         1,
         [](const InstallCli& t) {
             return kPatchUnusable + ("tavisto: reading " + t.PathOf("program/oldpatch.mdf") + ": Invalid MDF file!\n");
         }},
        {"the target fits neither patch",
         [](InstallCli& t) {
             t.Write("product/vorlane.exe", kOther);
             return t.Install();
         },
         2,
         [](const InstallCli& t) {
             return kWrongVersion + ("tavisto: checking " + t.PathOf("product/vorlane.exe") + ": CRC-32 " +
                                     Hex8(mdftest::ReferenceCrc32(kOther)) + " is neither patch's oldCrc (" +
                                     Hex8(mdftest::ReferenceCrc32(kDemo)) + ", " +
                                     Hex8(mdftest::ReferenceCrc32(kOlderDemo)) + ")\n");
         }},
        {"the target a folder",
         [](InstallCli& t) {
             return std::vector<std::string>{"install", "--target", t.PathOf("product"), "--from", t.PathOf("program")};
         },
         2,
         [](const InstallCli& t) {
             return kWrongVersion +
                    ("tavisto: checking " + t.PathOf("product") + ": it is a folder, not the executable\n");
         }},
        {"the target folder does not exist",
         [](InstallCli& t) { return t.Install({"--target-folder", t.PathOf("missing")}); }, 3,
         kConvertFailedNoFolder},
        {"a folder where a side file goes",
         [](InstallCli& t) {
             fs::create_directory(t.dir_ / "product/notes.doc");
             return t.Install();
         },
         3, kConvertFailedSideFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const Outcome o = Run(c.arrange(*this));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err(*this));
        EXPECT_EQ(Read("product/vorlane.exe"), std::string(c.what) == "the target fits neither patch" ? kOther : kDemo);
        EXPECT_FALSE(fs::is_regular_file(dir_ / "product/notes.doc"));
        EXPECT_FALSE(Exists("product/__sfw.exe"));
        EXPECT_TRUE(Exists("program/oldpatch.mdf") || c.status == 1);
        EXPECT_TRUE(Exists("program/newpatch.mdf") || c.status == 1);
    }
}

TEST_F(InstallCli, ATemporaryFileLeftByAnInterruptedInstallIsRemovedFirst) {
    for (const Bytes& left : {kFull, Bytes(300, 'x')}) {  // finished, and cut short
        Write("product/__sfw.exe", left);
        // The patches must survive the first round, or the second one would end with an unusable
        // patch folder.
        const Outcome o = Run(Install({"--keep-patches"}));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(Read("product/vorlane.exe"), kFull);
        EXPECT_FALSE(Exists("product/__sfw.exe"));
        // Puts the old build back; on an upgraded target the next round would end with the
        // "already full" code and not 0.
        Write("product/vorlane.exe", kDemo);
    }
}

// A link to the installed file, as package managers and versioned folders
// make them: the file it leads to is upgraded, NEW is built beside that file,
// and the link stays a link.
TEST_F(InstallCli, ATargetThatIsASymbolicLinkUpgradesTheFileItLeadsTo) {
    fs::create_directories(dir_ / "store");
    fs::rename(dir_ / "product/vorlane.exe", dir_ / "store/vorlane-1.0.exe");
    fs::create_symlink("../store/vorlane-1.0.exe", dir_ / "product/vorlane.exe");

    const Outcome o = Run(Install({"-v"}));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("tavisto: building " + PathOf("product/../store/__sfw.exe") + "\n"), std::string::npos)
        << o.err;
    ASSERT_TRUE(fs::is_symlink(dir_ / "product/vorlane.exe"));
    EXPECT_EQ(fs::read_symlink(dir_ / "product/vorlane.exe"), "../store/vorlane-1.0.exe");
    EXPECT_EQ(Read("store/vorlane-1.0.exe"), kFull);
    EXPECT_EQ(Read("product/notes.doc"), ToBytes("notes of the full build"));  // the side files: PATH's folder
    EXPECT_FALSE(Exists("store/__sfw.exe"));
    EXPECT_FALSE(Exists("product/__sfw.exe"));
}

// A NEW of several MiB, so that installs started together overlap.
struct LargeBuilds {
    Bytes demo = Filled(6u << 20, 'd');
    Bytes full = Filled((6u << 20) + 333, 'F');
};

// Fleet scripts and a double-click twice start installs on one target at
// once: one of them upgrades it; each other one either finds the temporary
// file held and says another install is running (8), or starts after the
// first has finished and finds the full version (5). None builds NEW over
// another's, so none reports a corrupted NEW.
TEST_F(InstallCli, InstallsStartedTogetherOnOneTargetUpgradeItOnceAndTheOthersRefuse) {
    const LargeBuilds builds;
    Write("program/oldpatch.mdf", LiteralPatch(builds.demo, builds.full));
    int refused = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Write("product/vorlane.exe", builds.demo);
        constexpr int kInstalls = 3;
        std::vector<int> status(kInstalls);
        std::vector<std::thread> installs;
        for (int k = 0; k < kInstalls; ++k)
            installs.emplace_back([&, k] {
                const std::string out = PathOf(".out" + std::to_string(k)), err = PathOf(".err" + std::to_string(k));
                status[k] = Run(Install({"--keep-patches"}), out.c_str(), err.c_str()).status;
            });
        for (std::thread& t : installs) t.join();
        int done = 0;
        for (int k = 0; k < kInstalls; ++k) {
            const std::string err = ReadText(PathOf(".err" + std::to_string(k)));
            if (status[k] == 0) ++done;
            if (status[k] == kAnotherRunningExit) {
                ++refused;
                EXPECT_EQ(err, std::string(kAnotherRunning) + "tavisto: building " + PathOf("product/__sfw.exe") +
                                   ": another install is running on this target\n");
            } else {
                EXPECT_TRUE(status[k] == 0 || status[k] == install::kAlreadyFullExitCode) << status[k] << ": " << err;
            }
            EXPECT_EQ(err.find("corrupted"), std::string::npos) << err;
        }
        EXPECT_EQ(done, 1);
        EXPECT_EQ(Read("product/vorlane.exe"), builds.full);
        EXPECT_FALSE(Exists("product/__sfw.exe"));
    }
    std::printf("%d of 30 installs found another one running\n", refused);
}

// Root installs into a folder another user can write to. That user plants
// a link at the temporary file's name, again and again, leading to a file
// only root may read: the install never writes through it. Each run either
// upgrades the target or fails with nothing changed, and nothing outside the
// target folder is written.
TEST_F(InstallCli, ALinkPlantedAtTheTemporaryFilesNameIsNeverWrittenThrough) {
    fs::create_directories(dir_ / "outside");
    const Bytes secret = ToBytes("root's own secret");
    Write("outside/secret", secret);
    const std::string victim = PathOf("outside/secret");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string temporary = PathOf("product/__sfw.exe");

    std::atomic<bool> stop{false};
    std::thread planter([&] {
        while (!stop) {
            ::symlink(victim.c_str(), temporary.c_str());
            std::this_thread::yield();
        }
    });
    int upgraded = 0, failed = 0;
    for (int round = 0; round < 25; ++round) {
        Write("product/vorlane.exe", kDemo);
        const Outcome o = Run(Install({"--keep-patches"}));
        EXPECT_TRUE(o.status == 0 || o.status == 3) << o.status << ": " << o.err;
        upgraded += o.status == 0;
        failed += o.status == 3;
        const Bytes target = Read("product/vorlane.exe");
        EXPECT_TRUE(target == kDemo || target == kFull) << "round " << round;
    }
    stop = true;
    planter.join();
    EXPECT_EQ(Read("outside/secret"), secret);
    struct stat st;
    ASSERT_EQ(::lstat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::printf("%d upgraded, %d refused with the link in the way\n", upgraded, failed);
}

// One installer folder for a fleet: the patches stay, and a machine that is
// already upgraded says so with 5 and is left alone.
TEST_F(InstallCli, KeepPatchesServesManyMachinesAndAReRunSaysAlreadyFull) {
    Outcome o = Run(Install({"--keep-patches"}));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Read("product/vorlane.exe"), kFull);
    EXPECT_TRUE(Exists("program/oldpatch.mdf"));
    EXPECT_TRUE(Exists("program/newpatch.mdf"));

    const auto before = fs::last_write_time(dir_ / "product/vorlane.exe");
    Write("product/notes.doc", ToBytes("edited by the user since"));
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "--keep-patches" : "no --keep-patches");
        o = Run(keep ? Install({"--keep-patches"}) : Install());
        EXPECT_EQ(o.status, install::kAlreadyFullExitCode);
        EXPECT_EQ(o.out, std::string(install::kAlreadyFullMessage) + "\n");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(Read("product/vorlane.exe"), kFull);
        EXPECT_EQ(fs::last_write_time(dir_ / "product/vorlane.exe"), before);
        EXPECT_EQ(Read("product/notes.doc"), ToBytes("edited by the user since"));
        EXPECT_TRUE(Exists("program/oldpatch.mdf"));
        EXPECT_TRUE(Exists("program/newpatch.mdf"));
    }
    EXPECT_EQ(Run(Install({"-q"})).out, "");  // -q: the 5 is the only answer
}

TEST_F(InstallCli, QuietSaysNothingAndVerboseTellsEachStep) {
    Outcome o = Run(Install({"--keep-patches", "-v"}));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kDone);
    const std::string p = PathOf("program/"), t = PathOf("product/");
    // Eight hexadecimal digits and the terminating null. %08X keeps leading zeros, so the text has
    // the same length for every checksum.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(mdftest::ReferenceCrc32(kDemo)));
    // One whole comparison, so the order of the steps is checked too: the new file is built under
    // a temporary name before it replaces the target, and the side files follow.
    EXPECT_EQ(o.err, "tavisto: chose " + p + "oldpatch.mdf: its oldCrc " + crc + " is the target's CRC-32\n" +
                         "tavisto: building " + t + "__sfw.exe\n" +
                         "tavisto: replacing " + t + "vorlane.exe\n" +
                         "tavisto: copying " + p + "notes.doc to " + t + "notes.doc\n" +
                         "tavisto: keeping the patch files\n");
    // The first run kept the patches; with the old build back in place the quiet run does a real
    // upgrade and not just the "already full" answer.
    Write("product/vorlane.exe", kDemo);
    o = Run(Install({"--quiet"}));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Read("product/vorlane.exe"), kFull);
}

// On Linux the new executable keeps the old one's permissions and, for
// root, its owner and group, rather than the tool's umask and root.
TEST_F(InstallCli, TheNewTargetKeepsTheModeAndOwnerOfTheOld) {
    const std::string target = PathOf("product/vorlane.exe");
    // 0751 is unlike what the common umask of 022 gives, 0644 or 0755, so a mode that was not
    // carried over shows up.
    ASSERT_EQ(::chmod(target.c_str(), 0751), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        // Owner and group get different numbers, so that mixing them up would be noticed.
        ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
    }
    const Outcome o = Run(Install());
    EXPECT_EQ(o.status, 0) << o.err;
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits. This check
    // stands before the skip so that it also counts for an ordinary user.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    if (!root) GTEST_SKIP() << "the owner is kept only for root";
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
}

// A small file system that is full but for `room` bytes, mounted for the
// test (root only) and gone with it.
class FullDisk {
public:
    // A mount that fails is no error here: the folder then is a plain one, and the caller has to
    // ask mounted() before relying on the size limit.
    explicit FullDisk(const fs::path& at) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tavisto-test", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~FullDisk() {
        // MNT_DETACH takes the mount out of the tree even while something still uses it. As a
        // local of the test body the object is destroyed before TearDown, which then finds an
        // ordinary folder.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Takes every free block.
    void Fill() const {
        std::FILE* f = std::fopen((at_ / "filler").c_str(), "wb");
        if (f == nullptr) return;
        // Without buffering each fwrite reaches the file system at once, so a full disk shows as a
        // short count in the loop below.
        std::setvbuf(f, nullptr, _IONBF, 0);
        const std::vector<char> block(4096, 'f');
        // Ends with the first block that can't be written whole; the empty body is intended.
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        std::fclose(f);
    }

private:
    fs::path at_;
    bool mounted_ = false;
};

TEST_F(InstallCli, OnAFullDiskTheCauseLineSaysSo) {
    const FullDisk disk(dir_ / "disk");
    // errno is still that of the failed mount, the last call the constructor makes.
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
    // Both files have to be written before Fill, as nothing more fits afterwards.
    Write("disk/vorlane.exe", kDemo);
    Write("disk/patch.mdf", LiteralPatch(kDemo, kFull));
    disk.Fill();

    // The patches are read from "program", outside the full disk. Only the temporary file, which
    // goes to the target's folder by default, runs out of space.
    Outcome o = Run({"install", "--target", PathOf("disk/vorlane.exe"), "--from", PathOf("program")});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, std::string(kConvertFailed) + "tavisto: writing " + PathOf("disk/__sfw.exe") +
                         ": No space left on device\n");
    EXPECT_EQ(Read("disk/vorlane.exe"), kDemo);
    EXPECT_FALSE(Exists("disk/__sfw.exe"));
    EXPECT_TRUE(Exists("program/oldpatch.mdf"));

    // The second way to run out of space: apply writes NEW under a temporary name beside it and
    // names that file in the cause line.
    o = Run({"apply", "disk/patch.mdf", "disk/vorlane.exe", "disk/new.exe"});
    EXPECT_EQ(o.status, 9);
    // The temporary name goes on after ".tavisto-" with a part the test can't foresee, so only the
    // start and the end of the message are compared.
    const std::string start = "tavisto: General failure: NEW file corrupted!\ntavisto: writing disk/new.exe.tavisto-";
    EXPECT_EQ(o.err.substr(0, start.size()), start) << o.err;
    const std::string end = ": No space left on device\n";
    // The sizes are unsigned: with a shorter text the subtraction below would wrap around and
    // substr would throw, so the test stops here first.
    ASSERT_GE(o.err.size(), end.size());
    EXPECT_EQ(o.err.substr(o.err.size() - end.size()), end) << o.err;
    EXPECT_FALSE(Exists("disk/new.exe"));
}

TEST_F(InstallCli, PatchFilesComeFromTheProgramsOwnFolderByDefault) {
    const fs::path program = dir_ / "program" / "tavisto";
    // There is no --from in this run, so a copy of the tool in the patch folder is started in
    // place of the usual one.
    fs::copy_file(TAVISTO_EXE, program);
    const Outcome o = Run({"install", "--target", "product/vorlane.exe"}, nullptr, nullptr, program.string());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, kDone);
    EXPECT_EQ(Read("product/vorlane.exe"), kFull);
    EXPECT_EQ(Read("product/notes.doc"), ToBytes("notes of the full build"));  // "product/": the target's folder
}

TEST_F(InstallCli, TheTargetFolderOptionTakesTheTemporaryAndTheSideFiles) {
    // The folder has to exist beforehand; the table of results above expects a missing one to end
    // with 3.
    fs::create_directories(dir_ / "side");
    const Outcome o = Run(Install({"--target-folder=side"}));
    EXPECT_EQ(o.status, 0) << o.err;
    // Only the temporary and the side files move to the other folder; the upgraded executable
    // stays at its own path.
    EXPECT_EQ(Read("product/vorlane.exe"), kFull);
    EXPECT_EQ(Read("side/notes.doc"), ToBytes("notes of the full build"));
    EXPECT_FALSE(Exists("product/notes.doc"));
    EXPECT_FALSE(Exists("side/__sfw.exe"));
}

TEST_F(InstallCli, DrawsTheProgressLineOnATerminal) {
    std::string shown;
    const Outcome o = RunOnTerminal(Install(), &shown);

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kDone);
    // rfind with position 0 matches only at the very start, so this asks whether the output begins
    // with the empty bar.
    EXPECT_EQ(shown.rfind("\rInstalling... [----------------------------------------]   0%", 0), 0u) << shown;
    // Positions 0 to 6 on the range 0 to 10; after the success the line ends at 100 %.
    EXPECT_NE(shown.find("\rInstalling... [########################----------------]  60%"), std::string::npos);
    // The terminal turns the final newline into "\r\n"; the tests that draw into a file below see
    // a plain "\n".
    const std::string end = "\rInstalling... [########################################] 100%\r\n";
    ASSERT_GE(shown.size(), end.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - end.size()), end) << shown;
}

TEST_F(InstallCli, UsageErrorsExit64AndTouchNothing) {
    const std::string target = PathOf("product/vorlane.exe");
    const std::vector<std::vector<std::string>> cases = {
        {"install"},
        {"install", "--from", PathOf("program")},
        {"install", "--target"},
        {"install", "--target="},
        {"install", "--target", target, "--from="},
        {"install", "--target", target, "--target-folder", ""},
        {"install", "--target", target, "--target", target},
        {"install", "--target", target, "extra"},
        {"install", "--target", target, "--force"},
        {"install", "--target", target, "--", "extra"},
        {"install", "--target", target, "-q", "-v"},
        {"install", "--target", target, "--keep-patches=yes"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 64);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("tavisto: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find("tavisto install --help"), std::string::npos) << o.err;
        ExpectUntouched();
    }
    // Linux has no registry to take the target from.
    EXPECT_EQ(Run({"install", "--from", PathOf("program")}).err.rfind("tavisto: install needs --target PATH\n", 0), 0u);
}

TEST_F(InstallCli, HelpDocumentsOptionsAndEveryExitCode) {
    const Outcome o = Run({"install", "--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, Run({"help", "install"}).out);
    const std::vector<std::string> lines = {
        "Usage: tavisto install [--target PATH] [options]\n", "\n  --target PATH ", "\n  --target-folder DIR ",
        "\n  --from DIR ", "\n  5   " + std::string(install::kAlreadyFullMessage).substr(0, 30), "\n  64  usage error"};
    for (const std::string& line : lines)
        EXPECT_NE(o.out.find(line), std::string::npos) << line;
    // Each result's exit code with the start of its message, as far as the
    // shortest line of the help holds it.
    for (const install::InstallOutcome& outcome : install::kInstallOutcomes) {
        const std::string line =
            "\n  " + std::to_string(outcome.exitCode) + "   " + std::string(outcome.message).substr(0, 30);
        EXPECT_NE(o.out.find(line), std::string::npos) << line;
    }
    EXPECT_NE(Run({"--help"}).out.find("  install "), std::string::npos);
}

// The line fits the terminal: a narrow one gets a narrower bar, never a
// wrapped line; a wide one the bar of 40 columns. A terminal that says it
// has no columns (a serial line) is as wide as COLUMNS says.
TEST_F(InstallCli, TheProgressLineFitsANarrowTerminal) {
    struct Width {
        unsigned short terminal;  // 0: the terminal tells none
        const char* variable;     // COLUMNS, or none
        unsigned short columns;   // the width the line must fit
    };
    for (const Width w : {Width{30, nullptr, 30}, Width{12, nullptr, 12}, Width{0, "30", 30}}) {
        SCOPED_TRACE(w.columns);
        const unsigned short columns = w.columns;
        Write("product/vorlane.exe", kDemo);
        std::string shown;
        if (w.variable != nullptr) ::setenv("COLUMNS", w.variable, 1);
        const Outcome o = RunOnTerminal(Install({"--keep-patches"}), &shown, w.terminal);
        ::unsetenv("COLUMNS");
        EXPECT_EQ(o.status, 0);
        std::size_t drawn = 0;
        for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
            const std::size_t end = shown.find_first_of("\r\n", at + 1);
            const std::string line = shown.substr(at + 1, end == std::string::npos ? end : end - at - 1);
            EXPECT_LT(line.size(), columns) << line;
            drawn += !line.empty();
        }
        EXPECT_GT(drawn, 1u) << shown;
        EXPECT_NE(shown.find("100%\r\n"), std::string::npos) << shown;
    }
}

TEST(ProgressLine, FitsTheWidthAndShowsRateAndTimeLeftOnLongRuns) {
    using tavisto::cli::FormatProgressLine;
    struct Case {
        const char* label;
        int percent;
        double elapsed;
        std::uint64_t bytes;
        int width;
        const char* line;
        double left = -1;  // the caller's estimate; none: from the percentage
    };
    const Case cases[] = {
        {"", 50, 0.5, 0, 80, "[####################--------------------]  50%"},
        {"Installing...", 50, 0.5, 0, 30, "Installing... [####----]  50%"},
        {"", 50, 10, 100u << 20, 80, "[####################--------------------]  50%, 5.0 MiB/s, 0:10 left"},
        {"", 25, 100, 0, 80, "[##########------------------------------]  25%, 5:00 left"},
        {"", 25, 100, 0, 80, "[##########------------------------------]  25%, 0:12 left", 12.4},
        {"", 1, 100, 0, 80, "[----------------------------------------]   1%, 2:45:00 left"},
        {"", 100, 100, 1000, 80, "[########################################] 100%"},  // done: nothing is left
        {"Installing...", 50, 0.5, 0, 12, "Instal  50%"},
        {"", 50, 0.5, 0, 3, "50"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatProgressLine(c.label, c.percent, c.elapsed, c.bytes, c.width, c.left), c.line);
    for (int width = 1; width <= 120; ++width)
        for (const int percent : {0, 37, 100}) {
            const std::string line = FormatProgressLine("Installing...", percent, 50, 1u << 30, width);
            EXPECT_LE(static_cast<int>(line.size()), std::max(width - 1, 1)) << width << ": " << line;
        }
}

// --- the text progress line ------------------------------------------------------

// Drives the install's text progress with the line going to a file; gives
// what was written.
class TextProgress : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = std::tmpfile();
        ASSERT_NE(file_, nullptr);
        // The second argument says whether the line is drawn at all; the last test passes false.
        progress_ = std::make_unique<tavisto::cli::TextInstallProgress>(file_, true);
    }
    void TearDown() override {
        // The progress object was given the file, so it has to go before the file is closed.
        progress_.reset();
        std::fclose(file_);
    }
    // Reads the file back from the start. The loop runs until end of file, which leaves the
    // position at the end and allows writing again, so a test may call this between two drawings.
    std::string Written() {
        std::fflush(file_);
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
        return text;
    }
    // The text is set before Show, so the first drawing already carries it. The null pointer means
    // that no flag is bound.
    void OpenAndShow() {
        progress_->Open();
        progress_->SetText("Copying");
        progress_->Show(nullptr);
    }
    // The percentage that the last drawing shows.
    std::string LastPercent() {
        const std::string text = Written();
        // "] " ends the bar, and the last one belongs to the latest drawing. The four characters
        // after it are the padded percentage, such as " 10%" or "100%".
        const std::size_t from = text.rfind("] ");
        return from == std::string::npos ? "" : text.substr(from + 2, 4);
    }
    std::FILE* file_ = nullptr;
    std::unique_ptr<tavisto::cli::TextInstallProgress> progress_;
};

// The calls must have no effect before Open, and again after Close: the flag keeps its 7 and the
// file does not grow.
TEST_F(TextProgress, WithoutAnOpenLineNothingHappens) {
    int flag = 7;
    progress_->SetTitle("t");
    progress_->SetText("t");
    progress_->Show(&flag);
    progress_->SetRange(0, 10);
    progress_->SetPos(5);
    progress_->Pump();
    progress_->Hide();
    progress_->Close();
    EXPECT_EQ(flag, 7);
    OpenAndShow();
    progress_->Close();
    const std::size_t afterOneRun = Written().size();
    progress_->SetPos(5);
    progress_->Show(&flag);
    progress_->Hide();
    EXPECT_EQ(Written().size(), afterOneRun);
    EXPECT_EQ(flag, 7);
}

TEST_F(TextProgress, ShowDrawsTheLineAndClearsTheBoundFlag) {
    int flag = 1;
    progress_->Open();
    progress_->SetTitle("Tavisto Installer");
    progress_->SetText("Installing...");
    EXPECT_EQ(Written(), "");  // hidden until shown
    progress_->Show(&flag);
    // Show itself clears the caller's flag, before any position is set.
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(Written(), "\rInstalling... [----------------------------------------]   0%");
    flag = 1;
    progress_->Show(nullptr);  // keeps the binding
    EXPECT_EQ(flag, 0);
}

TEST_F(TextProgress, PercentagesAreClampedAndTruncated) {
    struct Case {
        std::int32_t low, high, position;
        const char* shown;
    };
    // 2 of 3 is 66.6 and shows as 66. A range may run downwards: from 10 to 0, position 0 is the
    // end and gives 100 %. An empty range gives 0 % and must not divide by zero. The widest range
    // spans 4294967295, more than 32-bit signed arithmetic can hold.
    const Case cases[] = {
        {0, 10, 1, " 10%"},  {0, 10, -3, "  0%"},          {0, 10, 10, "100%"},      {0, 10, 11, "100%"},
        {0, 3, 1, " 33%"},   {0, 3, 2, " 66%"},            {10, 0, 5, " 50%"},       {10, 0, 0, "100%"},
        {5, 5, 7, "  0%"},   {INT32_MIN, INT32_MAX, 0, " 50%"}, {0, 10, 9, " 90%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high) + " at " + std::to_string(c.position));
        // The same object is opened anew for each row, so it must be reusable after Close.
        OpenAndShow();
        progress_->SetRange(c.low, c.high);
        progress_->SetPos(c.position);
        EXPECT_EQ(LastPercent(), c.shown);
        progress_->Close();
    }
}

TEST_F(TextProgress, RedrawsOnlyWhenThePercentageChanges) {
    OpenAndShow();
    progress_->SetRange(0, 1000);
    // Measured after SetRange, so that anything drawn up to here does not count as a redraw.
    const std::size_t drawn = Written().size();
    progress_->SetPos(1);  // still 0 %
    progress_->SetPos(0);
    EXPECT_EQ(Written().size(), drawn);
    // 10 of 1000 is the first position that shows as 1 %; 11 is 1.1 %, cut to the same 1, and must
    // add nothing.
    progress_->SetPos(10);
    progress_->SetPos(11);
    // What stood there before plus exactly one drawing: a second one would make the text longer.
    EXPECT_EQ(Written(), Written().substr(0, drawn) + "\rCopying [----------------------------------------]   1%");
}

TEST_F(TextProgress, HideAndCloseEndTheLineOnce) {
    OpenAndShow();
    progress_->Hide();
    // The line has been ended by the first Hide; neither this call nor Close may add another
    // newline.
    progress_->Hide();
    progress_->Close();
    EXPECT_EQ(Written(), "\rCopying [----------------------------------------]   0%\n");

    OpenAndShow();
    progress_->SetText("Done");  // shorter: the rest of the line is blanked
    progress_->Close();
    progress_->Close();
    const std::string text = Written();
    // "Done" is three characters shorter than "Copying", hence the three blanks that cover the
    // rest of the older line.
    const std::string tail = "\rDone [----------------------------------------]   0%   \n";
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(TextProgress, NothingIsWrittenWhereItIsNotDrawn) {
    // Takes the place of the object from SetUp, which was never opened, and gets the same file, so
    // any output would show there.
    progress_ = std::make_unique<tavisto::cli::TextInstallProgress>(file_, false);
    OpenAndShow();
    progress_->SetRange(0, 10);
    progress_->SetPos(5);
    progress_->Hide();
    progress_->Close();
    EXPECT_EQ(Written(), "");
}

// A program folder mounted read-only (a CD, a share): the upgrade stands,
// exit 0, and a warning says the patches remain rather than that they went.
TEST_F(InstallCli, AReadOnlyProgramFolderKeepsItsPatchesAndSaysSo) {
    const std::string program = PathOf("program");
    if (::mount(program.c_str(), program.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here (" << std::strerror(errno) << ")";
    const bool readOnly = ::mount(nullptr, program.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    const Outcome o = readOnly ? Run(Install({"--verbose"})) : Outcome{};
    ::umount2(program.c_str(), MNT_DETACH);
    ASSERT_TRUE(readOnly) << std::strerror(errno);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Read("product/vorlane.exe"), kFull);
    EXPECT_TRUE(Exists("program/oldpatch.mdf"));
    EXPECT_TRUE(Exists("program/newpatch.mdf"));
    EXPECT_EQ(o.err.find("deleted"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("tavisto: can't delete " + program + "/oldpatch.mdf: Read-only file system\n"),
              std::string::npos) << o.err;
    EXPECT_NE(o.err.find("tavisto: warning: the patch files remain in the program folder (can't delete " + program +
                         "/oldpatch.mdf: Read-only file system)\n"),
              std::string::npos) << o.err;
}

}  // namespace
