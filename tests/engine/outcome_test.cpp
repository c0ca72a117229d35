// Every result of ApplyPatch, the order in which the checks are made, and
// what each outcome leaves on disk.
#include <optional>

#include "engine_test_util.h"

namespace {

using namespace enginetest;
using namespace tavisto::engine;

// Each case adjusts an Arrangement, which holds the patch, OLD and an optional existing NEW mostly
// in memory. The test body then writes them to a private folder, lists it, runs ApplyPatch and
// compares result, names, bytes and file times. The expected state of NEW decides which of these
// checks apply. Cases that need a failing allocator install it while arranging, and the fixture's
// TearDown takes it out again.
constexpr std::int64_t kStaleModifyTime = 222222;

// The worked example in a private directory; each case changes what it needs.
struct Arrangement {
    TempFolder dir;
    Bytes patch = mdftest::WorkedExamplePatch();
    Bytes old = mdftest::WorkedExampleOld();
    // Clearing a flag leaves that path free, either for nothing at all or for something the case
    // puts there itself, such as a folder.
    bool writePatch = true;
    bool writeOld = true;
    std::optional<Bytes> existingNew;  // a file already at the NEW path
    // Relative to dir, and may hold folders or dot segments. NewPath builds on it at each call, so
    // a path fetched before a case changes the name is out of date.
    std::string newName = "new.bin";
    Bytes asBuilt = mdftest::WorkedExampleNew();  // NEW after result 9

    std::string PatchPath() const { return dir.Path("patch.mdf"); }
    std::string OldPath() const { return dir.Path("old.bin"); }
    std::string NewPath() const { return dir.Path(newName); }
};

// Every value but Unchanged means that NEW exists afterwards and carries the times stored in the
// patch. AsBuilt compares with Arrangement::asBuilt, which a case can replace; Complete compares
// with the worked example's NEW.
enum class NewIs {
    Unchanged,  // no file created; one already there keeps its bytes and write time
    Empty,
    AsBuilt,
    Complete,
};

// arrange is a plain function pointer, so a lambda given here can't capture anything.
struct OutcomeCase {
    const char* name;
    void (*arrange)(Arrangement&);
    PatchResult expected;
    NewIs newIs;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

void* FailingAllocator(std::size_t) { return nullptr; }

// These bytes don't match the newCrc of the patch, so the file doesn't count as already patched.
void Stale(Arrangement& a) { a.existingNew = ToBytes("stale"); }
void BadMagic(Arrangement& a) { a.patch[0] = 'X'; }
// ApplyPatch wants the magic in capitals, while ReadPatchInfo accepts "mdf" as well.
void LowerCaseMagic(Arrangement& a) { std::copy_n("mdf", 3, a.patch.begin()); }
void BadVersion(Arrangement& a) { a.patch[6] = '6'; }  // "1.60"
// The calls here give no password, so a stored hash other than zero is enough for a refusal.
void Password(Arrangement& a) { PutLE(a.patch, field::kPasswordHash, StringCrc32("secret"), 4); }
void AlreadyPatched(Arrangement& a) { a.existingNew = mdftest::WorkedExampleNew(); }
// Keeps the length at 8 bytes, so the checksum has to catch the difference.
void WrongOld(Arrangement& a) { a.old.back() = 'X'; }
void NewIsOld(Arrangement& a) { a.newName = "old.bin"; }
void NewIsSymlinkToOld(Arrangement& a) {
#ifdef _WIN32
    // Making a symbolic link takes a privilege on Windows, and Wine can't at all.
    (void)a;
    // The skip returns from this function only, so the test body has to ask IsSkipped itself.
    GTEST_SKIP() << "no symbolic links for Windows programs; the Linux build runs this case";
#else
    // The target is relative to the folder of the link. It doesn't exist yet: the test body writes
    // old.bin afterwards, and the link leads to it from then on.
    fs::create_symlink("old.bin", a.dir.Path("link.bin"));
    a.newName = "link.bin";
#endif
}

class Outcome : public EngineTestP<OutcomeCase> {};

TEST_P(Outcome, ResultAndFilesLeft) {
    const OutcomeCase& c = GetParam();
    Arrangement a;
    c.arrange(a);
    if (IsSkipped()) return;
    if (a.writePatch) a.dir.Put("patch.mdf", a.patch);
    if (a.writeOld) a.dir.Put("old.bin", a.old);
    if (a.existingNew) {
        ASSERT_TRUE(WriteAll(a.NewPath(), *a.existingNew));
        ASSERT_TRUE(tavisto::runtime::SetFileTimes(a.NewPath().c_str(), 111111, kStaleModifyTime));
    }
    const auto before = a.dir.Listing();

    EXPECT_EQ(ApplyPatch(a.PatchPath().c_str(), a.OldPath().c_str(), a.NewPath().c_str()), c.expected);
    EXPECT_FALSE(detail::EngineBusy());

    auto expectedListing = before;
    if (c.newIs != NewIs::Unchanged) expectedListing.insert(a.newName);
    EXPECT_EQ(a.dir.Listing(), expectedListing);
    if (c.newIs == NewIs::Unchanged) {
        if (a.existingNew) {
            EXPECT_EQ(TimesOf(a.NewPath()).modifyTime, kStaleModifyTime);
            EXPECT_EQ(ReadBytes(a.NewPath()), *a.existingNew);
        }
    } else {
        // Times first: reading NEW may move its access time.
        const auto times = TimesOf(a.NewPath());
        EXPECT_EQ(times.accessTime, kWorkedExampleTime);
        EXPECT_EQ(times.modifyTime, kWorkedExampleTime);
        const Bytes newBytes = ReadBytes(a.NewPath());
        switch (c.newIs) {
            case NewIs::Empty: EXPECT_TRUE(newBytes.empty()); break;
            case NewIs::AsBuilt: EXPECT_EQ(newBytes, a.asBuilt); break;
            default: EXPECT_EQ(newBytes, mdftest::WorkedExampleNew()); break;
        }
    }
    if (a.writeOld) {
        EXPECT_EQ(ReadBytes(a.OldPath()), a.old);
    }
    if (a.writePatch) {
        EXPECT_EQ(ReadBytes(a.PatchPath()), a.patch);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Apply, Outcome,
    ::testing::Values(
        OutcomeCase{"Ok", [](Arrangement&) {}, kPatchOk, NewIs::Complete},
        OutcomeCase{"OkReplacesAnExistingNew", Stale, kPatchOk, NewIs::Complete},
        OutcomeCase{"MissingMdf", [](Arrangement& a) { a.writePatch = false; }, kPatchCantOpenMdf, NewIs::Unchanged},
        OutcomeCase{"MissingMdfKeepsExistingNew",
                    [](Arrangement& a) {
                        a.writePatch = false;
                        Stale(a);
                    },
                    kPatchCantOpenMdf, NewIs::Unchanged},
        OutcomeCase{"MdfIsAFolder",
                    [](Arrangement& a) {
                        a.writePatch = false;
                        fs::create_directory(a.PatchPath());
                    },
                    kPatchCantOpenMdf, NewIs::Unchanged},
        OutcomeCase{"BadMagic", BadMagic, kPatchInvalidMdf, NewIs::Unchanged},
        OutcomeCase{"LowerCaseMagic",
                    [](Arrangement& a) {
                        LowerCaseMagic(a);
                        Stale(a);
                    },
                    kPatchInvalidMdf, NewIs::Unchanged},
        OutcomeCase{"MagicCheckedBeforeVersion",
                    [](Arrangement& a) {
                        BadMagic(a);
                        BadVersion(a);
                    },
                    kPatchInvalidMdf, NewIs::Unchanged},
        OutcomeCase{"BadVersion", BadVersion, kPatchVersionMismatch, NewIs::Unchanged},
        OutcomeCase{"VersionCheckedBeforePassword",
                    [](Arrangement& a) {
                        BadVersion(a);
                        Password(a);
                        Stale(a);
                    },
                    kPatchVersionMismatch, NewIs::Unchanged},
        OutcomeCase{"Password", Password, kPatchWrongPassword, NewIs::Unchanged},
        OutcomeCase{"PasswordCheckedBeforeAlreadyPatched",
                    [](Arrangement& a) {
                        Password(a);
                        AlreadyPatched(a);
                    },
                    kPatchWrongPassword, NewIs::Unchanged},
        OutcomeCase{"AlreadyPatched", AlreadyPatched, kPatchAlreadyPatched, NewIs::Unchanged},
        OutcomeCase{"AlreadyPatchedCheckedBeforeMissingOld",
                    [](Arrangement& a) {
                        AlreadyPatched(a);
                        a.writeOld = false;
                    },
                    kPatchAlreadyPatched, NewIs::Unchanged},
        OutcomeCase{"AlreadyPatchedCheckedBeforeWrongOld",
                    [](Arrangement& a) {
                        AlreadyPatched(a);
                        WrongOld(a);
                    },
                    kPatchAlreadyPatched, NewIs::Unchanged},
        // An empty NEW has checksum 0, and so has a file that cannot be opened.
        OutcomeCase{"EmptyNewPatchWithNothingAtNew",
                    [](Arrangement& a) { a.patch = mdftest::PatchBuilder(4).Build(a.old).file; },
                    kPatchAlreadyPatched, NewIs::Unchanged},
        OutcomeCase{"MissingOld", [](Arrangement& a) { a.writeOld = false; }, kPatchCantOpenOld, NewIs::Unchanged},
        OutcomeCase{"MissingOldKeepsExistingNew",
                    [](Arrangement& a) {
                        a.writeOld = false;
                        Stale(a);
                    },
                    kPatchCantOpenOld, NewIs::Unchanged},
        OutcomeCase{"MissingOldCheckedBeforeUncreatableNew",
                    [](Arrangement& a) {
                        a.writeOld = false;
                        a.newName = "nofolder/new.bin";
                    },
                    kPatchCantOpenOld, NewIs::Unchanged},
        // OLD that exists but can't be opened has no checksum to be wrong.
        OutcomeCase{"OldIsAFolder",
                    [](Arrangement& a) {
                        a.writeOld = false;
                        fs::create_directory(a.OldPath());
                    },
                    kPatchCantOpenOld, NewIs::Unchanged},
        OutcomeCase{"WrongOld", WrongOld, kPatchIncorrectOld, NewIs::Unchanged},
        OutcomeCase{"WrongOldKeepsExistingNew",
                    [](Arrangement& a) {
                        WrongOld(a);
                        Stale(a);
                    },
                    kPatchIncorrectOld, NewIs::Unchanged},
        OutcomeCase{"WrongOldCheckedBeforeSameFile",
                    [](Arrangement& a) {
                        WrongOld(a);
                        NewIsOld(a);
                    },
                    kPatchIncorrectOld, NewIs::Unchanged},
        OutcomeCase{"SamePath", NewIsOld, kPatchSameFile, NewIs::Unchanged},
        OutcomeCase{"SamePathIgnoringCase", [](Arrangement& a) { a.newName = "OLD.bin"; }, kPatchSameFile,
                    NewIs::Unchanged},
        // One existing file under another string must not be emptied either.
        OutcomeCase{"SameFileWithDotSegment", [](Arrangement& a) { a.newName = "./old.bin"; }, kPatchSameFile,
                    NewIs::Unchanged},
        OutcomeCase{"SameFileWithParentSegment",
                    [](Arrangement& a) {
                        fs::create_directory(a.dir.Path("sub"));
                        a.newName = "sub/../old.bin";
                    },
                    kPatchSameFile, NewIs::Unchanged},
        OutcomeCase{"SameFileThroughHardLink",
                    [](Arrangement& a) {
                        a.dir.Put("old.bin", a.old);
                        fs::create_hard_link(a.OldPath(), a.dir.Path("link.bin"));
                        a.newName = "link.bin";
                    },
                    kPatchSameFile, NewIs::Unchanged},
        OutcomeCase{"SameFileThroughSymlink", NewIsSymlinkToOld, kPatchSameFile, NewIs::Unchanged},
        OutcomeCase{"NewInMissingFolder", [](Arrangement& a) { a.newName = "nofolder/new.bin"; },
                    kPatchCantCreateNew, NewIs::Unchanged},
        OutcomeCase{"NewIsAFolder", [](Arrangement& a) { fs::create_directory(a.NewPath()); }, kPatchCantCreateNew,
                    NewIs::Unchanged},
        OutcomeCase{"OutOfMemory", [](Arrangement&) { detail::SetControlAllocator(FailingAllocator); },
                    kPatchOutOfMemory, NewIs::Empty},
        OutcomeCase{"OutOfMemoryEmptiesExistingNew",
                    [](Arrangement& a) {
                        detail::SetControlAllocator(FailingAllocator);
                        Stale(a);
                    },
                    kPatchOutOfMemory, NewIs::Empty},
        OutcomeCase{"WrongNewChecksum", [](Arrangement& a) { PutLE(a.patch, field::kNewCrc, 0x12345678, 4); },
                    kPatchNewCorrupted, NewIs::AsBuilt},
        OutcomeCase{"DamagedDataSection",
                    [](Arrangement& a) {
                        a.patch[140] = '9';  // the first literal byte
                        a.asBuilt = ToBytes("ABCDEXGYCDEF9234GH");
                        Stale(a);
                    },
                    kPatchNewCorrupted, NewIs::AsBuilt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, OutOfMemoryLeavesTheEngineIdle) {
    Arrangement a;
    const std::string patch = a.dir.Put("patch.mdf", a.patch);
    const std::string old = a.dir.Put("old.bin", a.old);
    detail::SetControlAllocator(FailingAllocator);
    ASSERT_EQ(ApplyPatch(patch.c_str(), old.c_str(), a.NewPath().c_str()), kPatchOutOfMemory);
    detail::SetControlAllocator(nullptr);
    EXPECT_EQ(ApplyPatch(patch.c_str(), old.c_str(), a.NewPath().c_str()), kPatchOk);
    EXPECT_EQ(ReadBytes(a.NewPath()), mdftest::WorkedExampleNew());
}

}  // namespace
