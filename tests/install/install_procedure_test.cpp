// The install procedure over a real program folder and product folder: which
// patch it applies, what every result leaves on disk, and what it tells the
// progress window. The progress is a fake here that records its calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "engine_internal.h"
#include "install_procedure.h"
#include "maker.h"
#include "mdf_builder.h"
#include "replace_target.h"
#include "runtime/runtime.h"
#include "temp_folder.h"
#include "test_files.h"
#ifdef _WIN32
#include "running_copy.h"
#endif

// --- the progress, recorded ----------------------------------------------------

namespace {

using namespace tavisto::install;

std::vector<std::string> g_calls;
std::function<void()> g_onPump;  // runs inside Pump, as a window's handler would
bool g_open = false;

class RecordedProgress : public InstallProgress {
public:
    void Open() override {
        g_open = true;
        Record("Open");
    }
    void Close() override {
        Record("Close");
        g_open = false;
    }
    void SetTitle(const char* text) override { Record(std::string("Title ") + text); }
    void SetText(const char* text) override { Record(std::string("Text ") + text); }
    void Show(int* cancelFlag) override { Record(cancelFlag != nullptr ? "Show flag" : "Show"); }
    void Hide() override { Record("Hide"); }
    void Pump() override {
        Record("Pump");
        if (g_onPump) g_onPump();
    }
    void SetRange(std::int32_t low, std::int32_t high) override {
        Record("Range " + std::to_string(low) + " " + std::to_string(high));
    }
    void SetPos(std::int32_t position) override { Record("Pos " + std::to_string(position)); }

private:
    static void Record(std::string call) {
        // The window does nothing without being open; so does the fake, and a
        // call that arrives then is recorded as such.
        g_calls.push_back(g_open ? std::move(call) : "(closed) " + call);
    }
};

namespace fs = std::filesystem;
namespace engine = tavisto::engine;
namespace rt = tavisto::runtime;
using Bytes = std::vector<std::uint8_t>;

using testsupport::kSep;

constexpr std::int32_t kAccessTime = 1300000000;
constexpr std::int32_t kModifyTime = 1200000000;

// Three builds of the product: the demo that NAME_FIRST_PATCH upgrades, an older
// demo that NAME_SECOND_PATCH upgrades, and the full build both give.
Bytes Build(std::uint32_t seed, std::size_t size) {
    std::mt19937 random(seed);
    Bytes b(size);
    for (auto& byte : b) byte = static_cast<std::uint8_t>(random() % 7 == 0 ? random() : 'M');
    return b;
}
const Bytes kDemo = Build(1, 5000);
const Bytes kOlderDemo = [] {
    Bytes b = kDemo;
    for (std::size_t i = 100; i < 400; ++i) b[i] ^= 0x5A;
    return b;
}();
const Bytes kFull = [] {
    Bytes b = kDemo;
    b.insert(b.begin() + 2500, 700, 'F');
    for (std::size_t i = 4000; i < 4100; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}();

Bytes PatchOf(const Bytes& from, const Bytes& to) {
    tavisto::maker::PatchFields fields;
    fields.ownerName = "Zandrel Ltd.";
    fields.accessTime = kAccessTime;
    fields.modifyTime = kModifyTime;
    const auto built = tavisto::maker::MakePatch(from, to, fields);
    EXPECT_TRUE(built.ok) << built.error;
    return built.patch;
}

// One operation per byte of OLD, the last one a literal, so NEW differs from OLD.
Bytes PatchWithOperations(const Bytes& old, std::uint32_t operations) {
    mdftest::PatchBuilder b(1);
    for (std::uint32_t i = 0; i + 1 < operations; ++i) b.CopyOld();
    if (operations > 0) b.CopyLiteral({'!'});
    return b.Build(old).file;
}

std::vector<std::string> Opening() {
    return {"Open", "Title Tavisto Installer", "Text Installing...", "Show flag", "Range 0 10"};
}

// Public, so the tables' cases can arrange the fixture.
class InstallProcedureTest : public testsupport::TempFolderTest {
public:
    InstallProcedureTest() : TempFolderTest("tavisto_install_") {}

    void SetUp() override {
        g_calls.clear();
        g_onPump = nullptr;
        g_open = false;
        ASSERT_TRUE(MakeRoot());
        ASSERT_TRUE(fs::create_directories(Program("")));
        ASSERT_TRUE(fs::create_directories(Product("")));

        firstPatch_ = PatchOf(kDemo, kFull);
        secondPatch_ = PatchOf(kOlderDemo, kFull);
        Write(Program(kFirstPatchName), firstPatch_);
        Write(Program(kSecondPatchName), secondPatch_);
        Write(Product("vorlane.exe"), kDemo);

        request_.targetPath = Product("vorlane.exe");
        request_.targetFolder = Product("");
        request_.programFolder = Program("");
        request_.progress = &progress_;
        request_.progressTitle = "Tavisto Installer";
        request_.progressText = "Installing...";
    }
    void TearDown() override {
        g_onPump = nullptr;
        TempFolderTest::TearDown();
    }

    // A table's next case starts from a fixture of its own.
    void Fresh() {
        TearDown();
        SetUp();
    }

    std::string Program(const std::string& name) const { return At("program") + kSep + name; }
    std::string Product(const std::string& name) const { return At("product") + kSep + name; }

    static void Write(const std::string& path, const Bytes& bytes) {
        ASSERT_TRUE(testsupport::WriteAll(path, bytes)) << path;
    }
    static void Write(const std::string& path, const std::string& text) { Write(path, Bytes(text.begin(), text.end())); }
    static Bytes Read(const std::string& path) { return testsupport::ReadBytes(path); }
    static std::string Text(const std::string& path) {
        const Bytes b = Read(path);
        return std::string(b.begin(), b.end());
    }

    // The side files the vendor ships, all but "names.lst"; the product folder
    // already holds an old "notes.doc" and the user's own "names.lst".
    void ShipSideFiles() {
        Write(Program("notes.doc"), "notes of the full build");
        Write(Program("default.map"), "default map");
        Write(Program("charset.map"), "charset map");
        Write(Product("notes.doc"), "notes of the demo");
        Write(Product("names.lst"), "the user's names");
    }

    // What every result but 0 leaves: the product folder as it was, the
    // patches kept.
    void ExpectNothingChanged(const Bytes& target = kDemo) {
        EXPECT_EQ(Read(Product("vorlane.exe")), target);
        EXPECT_FALSE(fs::exists(Product(kTemporaryName)));
        EXPECT_EQ(Read(Program(kFirstPatchName)), firstPatch_);
        EXPECT_EQ(Read(Program(kSecondPatchName)), secondPatch_);
        EXPECT_EQ(Text(Product("notes.doc")), "notes of the demo");
        EXPECT_EQ(Text(Product("names.lst")), "the user's names");
        EXPECT_FALSE(fs::exists(Product("default.map")));
        EXPECT_FALSE(fs::exists(Product("charset.map")));
    }

    void ExpectFullBuildInstalled() {
        rt::FileTimes times;
        ASSERT_TRUE(rt::GetFileTimes(Product("vorlane.exe").c_str(), &times));
        EXPECT_EQ(times.modifyTime, kModifyTime);
        EXPECT_EQ(times.accessTime, kAccessTime);
        EXPECT_EQ(Read(Product("vorlane.exe")), kFull);
        EXPECT_FALSE(fs::exists(Product(kTemporaryName)));
        EXPECT_FALSE(fs::exists(Program(kFirstPatchName)));
        EXPECT_FALSE(fs::exists(Program(kSecondPatchName)));
    }

    std::vector<std::int32_t> Positions() const {
        std::vector<std::int32_t> positions;
        for (const std::string& call : g_calls)
            if (call.rfind("Pos ", 0) == 0) positions.push_back(std::stoi(call.substr(4)));
        return positions;
    }

    RecordedProgress progress_;
    Bytes firstPatch_, secondPatch_;
    InstallRequest request_;
};

// --- success -----------------------------------------------------------------

TEST_F(InstallProcedureTest, InstallsTheFullBuildFromThePatchThatFits) {
    struct Case {
        const char* what;
        const Bytes* installed;
    };
    for (const Case& c : {Case{"the demo, which oldpatch.mdf fits", &kDemo},
                          Case{"the older demo, which newpatch.mdf fits", &kOlderDemo}}) {
        SCOPED_TRACE(c.what);
        Fresh();
        ShipSideFiles();
        Write(Product("vorlane.exe"), *c.installed);

        EXPECT_EQ(RunInstallProcedure(request_), kInstallOk);
        ExpectFullBuildInstalled();
        EXPECT_EQ(Text(Product("notes.doc")), "notes of the full build");  // overwritten
        EXPECT_EQ(Text(Product("names.lst")), "the user's names");         // not shipped: left alone
        EXPECT_EQ(Text(Product("default.map")), "default map");
        EXPECT_EQ(Text(Product("charset.map")), "charset map");
        EXPECT_EQ(Text(Program("notes.doc")), "notes of the full build");
        EXPECT_EQ(g_calls.front(), "Open");
        EXPECT_EQ(std::vector<std::string>(g_calls.end() - 2, g_calls.end()),
                  (std::vector<std::string>{"Hide", "Close"}));
    }
}

TEST_F(InstallProcedureTest, WhenBothPatchesFitOldpatchIsAppliedAndBothAreDeleted) {
    Bytes otherFull = kFull;
    otherFull.resize(3000);
    Write(Program(kSecondPatchName), PatchOf(kDemo, otherFull));
    EXPECT_EQ(RunInstallProcedure(request_), kInstallOk);
    ExpectFullBuildInstalled();
}

TEST_F(InstallProcedureTest, TheTargetFolderTakesTheSideFilesAndNewIsBuiltBesideTheTarget) {
    // A path typed after the pre-fill, or a registry folder other than the
    // target's: the side files go to the target folder, the temporary file
    // beside the target (its folder's permissions, its volume), NEW to the
    // typed path.
    ShipSideFiles();
    const std::string elsewhere = root_ + kSep + "elsewhere" + kSep;
    ASSERT_TRUE(fs::create_directories(elsewhere));
    request_.targetFolder = elsewhere;
    std::string seen;
    g_onPump = [&] {
        if (!engine::detail::EngineBusy() || !seen.empty()) return;
        seen = std::string(fs::exists(Product(kTemporaryName)) ? "beside the target" : "") +
               (fs::exists(elsewhere + kTemporaryName) ? "in the target folder" : "");
    };
    EXPECT_EQ(RunInstallProcedure(request_), kInstallOk);
    EXPECT_EQ(seen, "beside the target");
    ExpectFullBuildInstalled();
    EXPECT_FALSE(fs::exists(elsewhere + kTemporaryName));
    EXPECT_EQ(Text(elsewhere + "notes.doc"), "notes of the full build");
    EXPECT_EQ(Text(Product("notes.doc")), "notes of the demo");
}

// Another install on the same target holds its temporary file: this one
// says so and changes nothing, and opens no window; once the other has let
// go, a run goes through.
TEST_F(InstallProcedureTest, ATemporaryFileHeldByAnotherInstallIsLeftAloneAndNothingChanges) {
    ShipSideFiles();
    rt::HeldFile other;
    ASSERT_EQ(rt::HoldNewFile(Product(kTemporaryName).c_str(), &other), rt::HoldResult::kHeld);
    ASSERT_GE(std::fputs("the other install's NEW", other.get()), 0);
    ASSERT_EQ(std::fflush(other.get()), 0);

    EXPECT_EQ(RunInstallProcedure(request_), kInstallAnotherRunning);
    EXPECT_EQ(g_calls, std::vector<std::string>{});
    EXPECT_EQ(rt::LastFailure().path, Product(kTemporaryName));
    EXPECT_EQ(Text(Product(kTemporaryName)), "the other install's NEW");
    other.Close();
    ExpectNothingChanged();

    EXPECT_EQ(RunInstallProcedure(request_), kInstallOk);
    ExpectFullBuildInstalled();
}

TEST_F(InstallProcedureTest, SideFilesInTheTargetFolderItselfStayAsTheyAre) {
    // The installer shipped inside the product folder.
    fs::rename(Program(kFirstPatchName), Product(kFirstPatchName));
    fs::rename(Program(kSecondPatchName), Product(kSecondPatchName));
    Write(Product("notes.doc"), "notes of the full build");
    request_.programFolder = request_.targetFolder;
    EXPECT_EQ(RunInstallProcedure(request_), kInstallOk);
    EXPECT_EQ(Read(Product("vorlane.exe")), kFull);
    EXPECT_EQ(Text(Product("notes.doc")), "notes of the full build");
    EXPECT_FALSE(fs::exists(Product(kFirstPatchName)));
    EXPECT_FALSE(fs::exists(Product(kSecondPatchName)));
}

// --- results before anything is written ----------------------------------------

TEST_F(InstallProcedureTest, NoTargetNoPatchOrWrongTargetTouchNothingAndOpenNoWindow) {
    struct Case {
        const char* what;
        std::function<void(InstallProcedureTest&)> arrange;
        InstallResult expected;
        Bytes targetAfter;
    };
    const std::vector<Case> cases = {
        {"nothing at the target path",
         [](InstallProcedureTest& t) { t.request_.targetPath = t.Product("missing.exe"); }, kInstallNoTarget, kDemo},
        {"an empty target path", [](InstallProcedureTest& t) { t.request_.targetPath = ""; }, kInstallNoTarget, kDemo},
        {"oldpatch.mdf missing", [](InstallProcedureTest& t) { fs::remove(t.Program(kFirstPatchName)); },
         kInstallNoPatch, kDemo},
        {"newpatch.mdf missing while oldpatch.mdf fits",
         [](InstallProcedureTest& t) { fs::remove(t.Program(kSecondPatchName)); }, kInstallNoPatch, kDemo},
        {"oldpatch.mdf is no MDF file",
         [](InstallProcedureTest& t) { Write(t.Program(kFirstPatchName), std::string(200, 'x')); }, kInstallNoPatch,
         kDemo},
        {"newpatch.mdf of another version",
         [](InstallProcedureTest& t) {
             Bytes p = t.secondPatch_;
             std::copy_n("1.40", 4, p.begin() + 4);
             Write(t.Program(kSecondPatchName), p);
         },
         kInstallNoPatch, kDemo},
        {"newpatch.mdf is a folder",
         [](InstallProcedureTest& t) {
             fs::remove(t.Program(kSecondPatchName));
             fs::create_directory(t.Program(kSecondPatchName));
         },
         kInstallNoPatch, kDemo},
        {"the target is already the full build",
         [](InstallProcedureTest& t) { Write(t.Product("vorlane.exe"), kFull); }, kInstallWrongTarget, kFull},
        {"the target names a folder",
         [](InstallProcedureTest& t) { t.request_.targetPath = t.root_ + kSep + "product"; }, kInstallWrongTarget,
         kDemo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        ShipSideFiles();
        c.arrange(*this);
        firstPatch_ = Read(Program(kFirstPatchName));  // as the case left them
        secondPatch_ = Read(Program(kSecondPatchName));
        const bool firstThere = fs::exists(Program(kFirstPatchName));
        const bool secondThere = fs::exists(Program(kSecondPatchName));
        EXPECT_EQ(RunInstallProcedure(request_), c.expected);
        ExpectNothingChanged(c.targetAfter);
        EXPECT_EQ(fs::exists(Program(kFirstPatchName)), firstThere);
        EXPECT_EQ(fs::exists(Program(kSecondPatchName)), secondThere);
        EXPECT_EQ(g_calls, std::vector<std::string>{});
    }
}

// --- result 3 --------------------------------------------------------------------

// Keeps the target from being replaced while a run goes on. On Windows a
// handle without delete sharing, as a running program holds on its own file.
// On Linux nothing refuses a rename to root but a mount point: the target is
// bound onto itself (root only), and a rename onto it gives EBUSY.
class TargetInUse {
public:
    ~TargetInUse() { Release(); }
    // False when the target can't be held here.
    bool Hold(const std::string& path) {
#ifdef _WIN32
        handle_ = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        return handle_ != INVALID_HANDLE_VALUE;
#else
        if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        mounted_ = path;
        return true;
#endif
    }
    void Release() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
        mounted_.clear();
#endif
    }

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    std::string mounted_;
#endif
};

TEST_F(InstallProcedureTest, FailuresOfTheBuildOrTheReplacementKeepEverythingAndReport3) {
    struct Case {
        const char* what;
        std::function<void(InstallProcedureTest&)> arrange;
        bool temporaryIsTarget = false;
        InstallResult result = kInstallFailed;
    };
    TargetInUse inUse;
    bool unheld = false;  // the case can't be arranged here
#ifdef _WIN32
    // Held past the retries by a program no one can name (this one): the
    // message says the file is in use.
    constexpr InstallResult kHeld = kInstallFileInUse;
#else
    constexpr InstallResult kHeld = kInstallFailed;
#endif
    const std::vector<Case> cases = {
        {"the patch's literal bytes are damaged (NEW fails its check)",
         [](InstallProcedureTest& t) {
             Bytes p = PatchWithOperations(kDemo, 50);
             p.back() ^= 0xFF;
             t.firstPatch_ = p;
             Write(t.Program(kFirstPatchName), p);
         }},
        {"the target folder does not exist (NEW can't be created)",
         [](InstallProcedureTest& t) { t.request_.targetFolder = t.root_ + kSep + "missing" + kSep; }},
        {"oldpatch.mdf's magic in lower case passes the header reader only",
         [](InstallProcedureTest& t) {
             t.firstPatch_[0] = 'm';
             t.firstPatch_[1] = 'd';
             t.firstPatch_[2] = 'f';
             Write(t.Program(kFirstPatchName), t.firstPatch_);
         }},
        {"the target is the temporary file",
         [](InstallProcedureTest& t) {
             Write(t.Product(kTemporaryName), kDemo);
             t.request_.targetPath = t.Product(kTemporaryName);
         },
         true},
        {"the target is the temporary file under another name",
         [](InstallProcedureTest& t) {
             Write(t.Product(kTemporaryName), kDemo);
             t.request_.targetPath = t.Product(kTemporaryName);
             t.request_.targetFolder = t.Product(std::string(".") + kSep);
         },
         true},
        {"the target is in use, so it can't be replaced",
         [&inUse, &unheld](InstallProcedureTest& t) { unheld = !inUse.Hold(t.Product("vorlane.exe")); }, false,
         kHeld},
        // Checked before the target is replaced: a side file that can't be
        // copied must not pass for a complete install.
        {"a folder where a side file goes",
         [](InstallProcedureTest& t) { ASSERT_TRUE(fs::create_directory(t.Product("default.map"))); }},
        {"a temporary file left over that can't be removed (a folder)",
         [](InstallProcedureTest& t) { ASSERT_TRUE(fs::create_directory(t.Product(kTemporaryName))); }},
#ifdef _WIN32
        // Windows keeps a read-only file from being replaced; Wine as root would not.
        {"the target is read-only",
         [](InstallProcedureTest& t) {
             ASSERT_TRUE(::SetFileAttributesA(t.Product("vorlane.exe").c_str(), FILE_ATTRIBUTE_READONLY));
         }},
        // CopyFile can't replace these on Windows (Wine copies over them): found
        // before the target is replaced, not after.
        {"a side file's destination is hidden",
         [](InstallProcedureTest& t) {
             ASSERT_TRUE(::SetFileAttributesA(t.Product("notes.doc").c_str(), FILE_ATTRIBUTE_HIDDEN));
         }},
        {"a side file's destination is a system file",
         [](InstallProcedureTest& t) {
             ASSERT_TRUE(::SetFileAttributesA(t.Product("names.lst").c_str(), FILE_ATTRIBUTE_SYSTEM));
             Write(t.Program("names.lst"), "the vendor's names");
         }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        ShipSideFiles();
        unheld = false;
        c.arrange(*this);
        if (unheld) {
            std::printf("skipped: %s (the target can't be held here: %s)\n", c.what, std::strerror(errno));
            continue;
        }
        InstallReport report;
        EXPECT_EQ(RunInstallProcedure(request_, &report), c.result);
        EXPECT_EQ(report.fileInUse, c.result == kInstallFileInUse ? request_.targetPath : "");
        EXPECT_TRUE(report.programs.empty());
        inUse.Release();
#ifdef _WIN32
        for (const char* name : {"vorlane.exe", "notes.doc", "names.lst"})
            ::SetFileAttributesA(Product(name).c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
        if (c.temporaryIsTarget) {
            EXPECT_EQ(Read(Product(kTemporaryName)), kDemo);
            fs::remove(Product(kTemporaryName));
        }
        EXPECT_FALSE(rt::LastFailure().empty()) << "no cause noted";
        // The folders the cases made stand where they were.
        std::error_code ignored;
        if (fs::is_directory(Product("default.map"))) fs::remove(Product("default.map"), ignored);
        if (fs::is_directory(Product(kTemporaryName))) fs::remove(Product(kTemporaryName), ignored);
        ExpectNothingChanged();
        std::vector<std::string> expected = Opening();
        for (const std::string& call : g_calls)
            if (call == "Pump" || call.rfind("Pos ", 0) == 0) expected.push_back(call);
        expected.insert(expected.end(), {"Hide", "Close"});
        EXPECT_EQ(g_calls, expected);
    }
}

// --- a target folder on another volume --------------------------------------------

// A folder of its own on the second volume (a tmpfs that the ctest fixture
// second_volume.mount makes, drive T: under Wine), or empty when there is none.
std::string OnSecondVolume(const std::string& sameVolumeAs) {
    const std::string volume = std::string(SECOND_VOLUME) + kSep;
#ifdef _WIN32
    (void)sameVolumeAs;
    if (!rt::PathExists(volume.c_str())) return {};
#else
    struct stat there {}, here {};
    if (::stat(volume.c_str(), &there) != 0 || ::stat(sameVolumeAs.c_str(), &here) != 0 ||
        there.st_dev == here.st_dev)
        return {};
#endif
    const std::string folder = volume + "install-" + std::to_string(std::random_device{}()) + kSep;
    std::error_code ec;
    return fs::create_directory(folder, ec) ? folder : std::string();
}

TEST_F(InstallProcedureTest, ATargetFolderOnAnotherVolumeTakesOnlyTheSideFiles) {
    // As when the target path is typed for another drive than the registry's
    // folder: NEW is built beside the target, on its volume, and moved there
    // in one step; only the side files cross to the other volume.
    struct Case {
        const char* what;
        bool blocked;  // a folder beside the target where the temporary file goes
    };
    for (const Case& c : {Case{"NEW built beside the target", false}, Case{"a folder in the way", true}}) {
        SCOPED_TRACE(c.what);
        Fresh();
        const std::string other = OnSecondVolume(root_);
        if (other.empty())
            GTEST_SKIP() << "no second volume at " << SECOND_VOLUME << ": the ctest fixture second_volume.mount "
                         << "makes it as root";
        struct Removed {
            std::string folder;
            ~Removed() {
                std::error_code ec;
                fs::remove_all(folder, ec);
            }
        } removed{other};
        ShipSideFiles();
        request_.targetFolder = other;
        if (c.blocked) {
            ASSERT_TRUE(fs::create_directory(Product(kTemporaryName)));
        }
        bool besideTheTarget = false;
        g_onPump = [&] {
            if (engine::detail::EngineBusy())
                besideTheTarget = fs::is_regular_file(Product(kTemporaryName)) && !fs::exists(other + kTemporaryName);
        };

        EXPECT_EQ(RunInstallProcedure(request_), c.blocked ? kInstallFailed : kInstallOk);
        EXPECT_EQ(besideTheTarget, !c.blocked);
        EXPECT_FALSE(fs::exists(other + kTemporaryName));
        if (c.blocked) {
            EXPECT_TRUE(fs::is_directory(Product(kTemporaryName)));
            fs::remove(Product(kTemporaryName));
            ExpectNothingChanged();
            EXPECT_FALSE(fs::exists(other + "notes.doc"));
        } else {
            ExpectFullBuildInstalled();
            EXPECT_EQ(Text(other + "notes.doc"), "notes of the full build");
            EXPECT_EQ(Text(Product("notes.doc")), "notes of the demo");
        }
    }
}

// --- a file held open for a moment --------------------------------------------------

TEST(RetryWhileInUse, TriesAgainOnlyWhileTheFileIsInUseAndPumpsBetweenTries) {
    struct Case {
        const char* what;
        std::vector<rt::FileFault> faults;  // of each try; kNone succeeds
        bool done;
        rt::FileFault last;
    };
    using F = rt::FileFault;
    const Case cases[] = {
        {"done at once", {F::kNone}, true, F::kNone},
        {"in use twice, then done", {F::kInUse, F::kInUse, F::kNone}, true, F::kNone},
        {"refused: no second try", {F::kRefused, F::kNone}, false, F::kRefused},
        {"another volume: no second try", {F::kOtherVolume, F::kNone}, false, F::kOtherVolume},
        {"in use, then refused", {F::kInUse, F::kRefused, F::kNone}, false, F::kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        g_open = true;
        std::size_t tries = 0;
        rt::FileFault last = F::kNone;
        RecordedProgress progress;
        const bool done = RetryWhileInUse(
            progress,
            [&](rt::FileFault* fault) {
                *fault = c.faults.at(tries++);
                return *fault == F::kNone;
            },
            &last);
        g_open = false;
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(last, c.last);
        const std::size_t expectedTries = static_cast<std::size_t>(
            std::find_if(c.faults.begin(), c.faults.end(), [](F f) { return f != F::kInUse; }) - c.faults.begin() + 1);
        EXPECT_EQ(tries, expectedTries);
        EXPECT_EQ(g_calls, std::vector<std::string>(expectedTries - 1, "Pump"));
    }
}

#ifdef _WIN32
// Another program (a scanner, an indexer) holds a file of the install open
// without delete sharing, and lets go while the install waits for it; the
// progress window is pumped meanwhile.
TEST_F(InstallProcedureTest, AFileHeldForAMomentIsWaitedFor) {
    struct Case {
        const char* what;
        bool temporary;  // the held file: the temporary file of a failing build, else the target
        InstallResult result;
    };
    const Case cases[] = {
        {"the target, held by a program sharing read", false, kInstallOk},
        {"the temporary file of a build that fails, to be deleted", true, kInstallFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        ShipSideFiles();
        if (c.temporary) {
            Bytes p = PatchWithOperations(kDemo, 50);
            p.back() ^= 0xFF;  // NEW fails its check
            firstPatch_ = p;
            Write(Program(kFirstPatchName), p);
        }
        HANDLE held = INVALID_HANDLE_VALUE;
        if (!c.temporary) {
            held = ::CreateFileA(Product("vorlane.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        int pumpsAfterBuild = 0;
        g_onPump = [&] {
            if (engine::detail::EngineBusy()) {
                // While NEW is written: shared as the engine's own stream shares it.
                if (c.temporary && held == INVALID_HANDLE_VALUE)
                    held = ::CreateFileA(Product(kTemporaryName).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
                return;
            }
            if (++pumpsAfterBuild == 5 && held != INVALID_HANDLE_VALUE) {
                ::CloseHandle(held);
                held = INVALID_HANDLE_VALUE;
            }
        };
        EXPECT_EQ(RunInstallProcedure(request_), c.result);
        g_onPump = nullptr;
        EXPECT_GE(pumpsAfterBuild, 5) << "the install did not wait for the file, or pumped no messages meanwhile";
        if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
        if (c.result == kInstallOk) {
            ExpectFullBuildInstalled();
        } else {
            ExpectNothingChanged();
        }
    }
}
#endif

// --- files in use by a running program ----------------------------------------------

#ifdef _WIN32
// The customer still has the product open: it is named, nothing is built or
// changed and no window opens; once it is closed the same install completes.
TEST_F(InstallProcedureTest, ARunningProductIsNamedAndNothingChangesUntilItIsClosed) {
    ShipSideFiles();
    testsupport::RunningCopy running(Product("vorlane.exe"));
    ASSERT_TRUE(running.running());
    const Bytes demo = Read(Product("vorlane.exe"));
    Bytes full = demo;
    full.insert(full.end(), 300, 'F');
    firstPatch_ = PatchOf(demo, full);
    Write(Program(kFirstPatchName), firstPatch_);

    InstallReport report;
    EXPECT_EQ(RunInstallProcedure(request_, &report), kInstallInUse);
    ASSERT_EQ(report.programs.size(), 1u);
    EXPECT_EQ(report.programs[0].processId, running.id());
    EXPECT_EQ(OutcomeText(OutcomeOf(kInstallInUse).message, report),
              "Vorlane can't be upgraded while its files are in use.\nPlease close vorlane.exe, then try again.");
    EXPECT_EQ(rt::LastFailure().path, request_.targetPath);
    EXPECT_EQ(rt::LastFailure().reason, "in use by vorlane.exe (process " + std::to_string(running.id()) + ")");
    EXPECT_TRUE(g_calls.empty()) << "a window was opened";
    ExpectNothingChanged(demo);

    running.Stop();
    EXPECT_EQ(RunInstallProcedure(request_, &report), kInstallOk);
    EXPECT_EQ(Read(Product("vorlane.exe")), full);
}
#endif

TEST(OutcomeText, NamesTheProgramsOrTheFileInUse) {
    using P = rt::ProgramInUse;
    const struct {
        std::vector<P> programs;
        std::string file;
        std::string detail;
    } cases[] = {
        {{{7, "Vorlane 1.1", "vorlane.exe"}}, "", "Vorlane 1.1 (vorlane.exe)"},
        {{{7, "VORLANE.EXE", "vorlane.exe"}}, "", "vorlane.exe"},
        {{{7, "", "vorlane.exe"}, {8, "Notes", ""}}, "", "vorlane.exe and Notes"},
        {{{7, "", "a.exe"}, {8, "", "b.exe"}, {9, "", ""}}, "", "a.exe, b.exe and process 9"},
        {{}, "C:\\Vorlane\\vorlane.exe", "C:\\Vorlane\\vorlane.exe"},
    };
    for (const auto& c : cases) {
        InstallReport report;
        report.programs = c.programs;
        report.fileInUse = c.file;
        EXPECT_EQ(OutcomeText("close %s, then", report), "close " + c.detail + ", then");
    }
    InstallReport named;
    named.programs = {{7, "", "vorlane.exe"}};
    EXPECT_EQ(OutcomeText(OutcomeOf(kInstallFailed).message, named), OutcomeOf(kInstallFailed).message)
        << "a text without a place for the detail stays as it is";
}

// Only an install makes the temporary file, so one left by an interrupted run
// is removed before the build; a finished one no longer costs a failed run.
TEST_F(InstallProcedureTest, ATemporaryFileLeftByAnInterruptedRunIsRemovedFirst) {
    for (const Bytes& left : {kFull, Bytes(100, 'x')}) {
        SCOPED_TRACE(left.size());
        Fresh();
        ShipSideFiles();
        Write(Product(kTemporaryName), left);
        EXPECT_EQ(RunInstallProcedure(request_), kInstallOk);
        ExpectFullBuildInstalled();
    }
}

TEST_F(InstallProcedureTest, KeptPatchesServeTheNextRunWhichFindsTheTargetAlreadyFull) {
    ShipSideFiles();
    std::vector<std::string> steps;
    request_.keepPatches = true;
    request_.onStep = [&steps](const std::string& step) { steps.push_back(step); };
    InstallReport report;
    EXPECT_EQ(RunInstallProcedure(request_, &report), kInstallOk);
    EXPECT_FALSE(report.alreadyFull);
    EXPECT_EQ(Read(Product("vorlane.exe")), kFull);
    EXPECT_EQ(Read(Program(kFirstPatchName)), firstPatch_);
    EXPECT_EQ(Read(Program(kSecondPatchName)), secondPatch_);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().rfind("chose " + Program(kFirstPatchName) + ": its oldCrc ", 0), 0u) << steps.front();
    EXPECT_EQ(steps.back(), "keeping the patch files");

    // Again: the result stays 2, as Setup.exe shows it; the report tells why.
    g_calls.clear();
    Write(Product("notes.doc"), "notes of the demo");
    EXPECT_EQ(RunInstallProcedure(request_, &report), kInstallWrongTarget);
    EXPECT_TRUE(report.alreadyFull);
    EXPECT_EQ(Text(Product("notes.doc")), "notes of the demo");
    EXPECT_EQ(g_calls, std::vector<std::string>{});
    Write(Product("vorlane.exe"), std::string("a build of no patch"));
    EXPECT_EQ(RunInstallProcedure(request_, &report), kInstallWrongTarget);
    EXPECT_FALSE(report.alreadyFull);
}

// --- progress ---------------------------------------------------------------------

TEST_F(InstallProcedureTest, ThePeriodIsATenthPlusOneBoundedByTheEnginesCount) {
    const std::pair<std::uint32_t, std::int16_t> cases[] = {
        {0, 1},          {9, 1},          {10, 2},         {100, 11},          {327669, 32767},
        {327670, 32767}, {400000, 32767}, {0xFFFFFFFFu, 32767},
    };
    for (const auto& [operations, period] : cases) EXPECT_EQ(InstallProgressPeriod(operations), period) << operations;
}

TEST_F(InstallProcedureTest, TheCallbackPumpsAndSetsPositionsFromZero) {
    struct Case {
        std::uint32_t operations;
        std::vector<int> positions;
        InstallResult result;
    };
    // 21 operations: period 3, so 7 calls. 400,000: the period held at 32767
    // gives 13 calls, their positions scaled to end at 9 as the others do.
    // 0 operations build an empty NEW, which the engine takes for already patched.
    const Case cases[] = {
        {100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, kInstallOk},
        {5, {0, 1, 2, 3, 4}, kInstallOk},
        {21, {0, 1, 2, 3, 4, 5, 6}, kInstallOk},
        {400000, {0, 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9}, kInstallOk},
        {0, {}, kInstallFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operations);
        Fresh();
        const Bytes old = Build(7, c.operations);
        Write(Product("vorlane.exe"), old);
        Write(Program(kFirstPatchName), PatchWithOperations(old, c.operations));
        EXPECT_EQ(RunInstallProcedure(request_), c.result);

        std::vector<std::string> expected = Opening();
        for (int p : c.positions) expected.insert(expected.end(), {"Pump", "Pos " + std::to_string(p)});
        expected.insert(expected.end(), {"Hide", "Close"});
        EXPECT_EQ(g_calls, expected);
    }
}

TEST_F(InstallProcedureTest, ASecondInstallFromInsideThePumpIsRefusedAndTheFirstCompletes) {
    std::vector<InstallResult> nested;
    std::size_t callsBefore = 0, callsAfter = 0;
    g_onPump = [&] {
        if (!nested.empty()) return;
        callsBefore = g_calls.size();
        nested.push_back(RunInstallProcedure(request_));
        callsAfter = g_calls.size();
    };
    EXPECT_EQ(RunInstallProcedure(request_), kInstallOk);
    EXPECT_EQ(nested, std::vector<InstallResult>{kInstallFailed});
    EXPECT_EQ(callsAfter, callsBefore);  // no window calls of its own
    ExpectFullBuildInstalled();
}

TEST(ProgramFolder, IsTheFolderOfThisTestProgram) {
    const std::string folder = OwnProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), kSep);
    const std::string module = rt::OwnModulePath();
    EXPECT_EQ(module.substr(0, folder.size()), folder);
    EXPECT_EQ(module.find(kSep, folder.size()), std::string::npos);
    EXPECT_TRUE(fs::exists(module));
}

}  // namespace
