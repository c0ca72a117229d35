// The platform services over real folders: replacing, copying and deleting
// files, telling one file by its identity, splitting paths, the owning file
// handle. Built for Linux and for Windows, where it runs under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "runtime/runtime.h"
#include "temp_folder.h"
#include "test_files.h"
#ifdef _WIN32
#include "running_copy.h"
#endif

namespace {

namespace fs = std::filesystem;
namespace rt = tavisto::runtime;

using testsupport::kSep;

// The two times differ so that a copy taking the access time for its modify time would be noticed.
constexpr std::int32_t kAccessTime = 1300000000;
constexpr std::int32_t kModifyTime = 1200000000;

class RuntimeTest : public testsupport::TempFolderTest {
public:
    RuntimeTest() : TempFolderTest("tavisto_runtime_") {}

    std::string Product(const std::string& name) const { return At(name); }

    // ASSERT_TRUE returns from the function it stands in, so a failed write ends only this helper;
    // the calling test is marked as failed but runs on.
    static void Write(const std::string& path, const std::string& text) {
        ASSERT_TRUE(testsupport::WriteAll(path, text)) << path;
    }
    // The file's text; empty when it can't be read.
    static std::string Text(const std::string& path) {
        const testsupport::Bytes bytes = testsupport::ReadBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(RuntimeTest, FileServicesReplaceCopyAndDeleteFilesOnly) {
    const std::string a = Product("a"), b = Product("b"), folder = Product("folder");
    ASSERT_TRUE(fs::create_directories(folder + kSep + "inside"));
    // Sorted because a directory listing has no fixed order. It doesn't go into subfolders, so
    // "inside" is not among the names.
    auto leftOvers = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Product(""))) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };

    Write(a, "new");
    Write(b, "old");
    // Set before the copy, to show below that the copy carries the modify time over with the text.
    ASSERT_TRUE(rt::SetFileTimes(a.c_str(), kAccessTime, kModifyTime));
    EXPECT_TRUE(rt::CopyFileTo(a.c_str(), b.c_str()));
    EXPECT_EQ(Text(b), "new");
    rt::FileTimes times;
    ASSERT_TRUE(rt::GetFileTimes(b.c_str(), &times));
    EXPECT_EQ(times.modifyTime, kModifyTime);
    // Puts the old text back, so that the three refused copies that follow can be seen to leave b
    // as it was.
    Write(b, "old");
    EXPECT_FALSE(rt::CopyFileTo(Product("missing").c_str(), b.c_str()));
    EXPECT_FALSE(rt::CopyFileTo(folder.c_str(), b.c_str()));
    EXPECT_FALSE(rt::CopyFileTo(a.c_str(), folder.c_str()));
    EXPECT_EQ(Text(b), "old");

    // Refusals that no waiting mends are told as such.
    rt::FileFault fault = rt::FileFault::kNone;
    EXPECT_FALSE(rt::ReplaceFileAtomically(a.c_str(), folder.c_str(), &fault));
    EXPECT_EQ(fault, rt::FileFault::kRefused);
    EXPECT_FALSE(rt::ReplaceFileAtomically(Product("missing").c_str(), b.c_str(), &fault));
    EXPECT_EQ(fault, rt::FileFault::kRefused);
    EXPECT_EQ(Text(a), "new");
    EXPECT_EQ(Text(b), "old");

    const std::string c = Product("c");
    EXPECT_FALSE(rt::CopyToNewFile(a.c_str(), b.c_str()));  // never over a file that is there
    EXPECT_EQ(Text(b), "old");
    EXPECT_FALSE(rt::CopyToNewFile(Product("missing").c_str(), c.c_str()));
    EXPECT_FALSE(rt::CopyToNewFile(folder.c_str(), c.c_str()));
    // Neither refused copy may leave an empty or partial file under the new name.
    EXPECT_FALSE(fs::exists(c));
    EXPECT_TRUE(rt::CopyToNewFile(a.c_str(), c.c_str()));
    EXPECT_EQ(Text(c), "new");
    EXPECT_TRUE(rt::RemoveFile(c.c_str(), &fault));
    // The fault still held kRefused from the calls above, so this shows that a success sets it
    // back to kNone.
    EXPECT_EQ(fault, rt::FileFault::kNone);
    // The replacement moves a onto b: afterwards b has the text of a, and a is gone. The fault
    // argument may be left out.
    EXPECT_TRUE(rt::ReplaceFileAtomically(a.c_str(), b.c_str()));
    EXPECT_EQ(Text(b), "new");
    EXPECT_FALSE(fs::exists(a));

    EXPECT_FALSE(rt::RemoveFile(folder.c_str(), &fault));
    EXPECT_EQ(fault, rt::FileFault::kRefused);
    // The replacement has already taken a away, so this is the removal of a missing file, which
    // reports failure.
    EXPECT_FALSE(rt::RemoveFile(a.c_str()));
    EXPECT_TRUE(rt::RemoveFile(b.c_str()));
    EXPECT_EQ(leftOvers(), (std::vector<std::string>{"folder"}));  // no copy left under another name
}

TEST_F(RuntimeTest, AWholeFileIsReadInPiecesAndWrittenAsGiven) {
    const std::string path = Product("whole");
    std::vector<std::uint8_t> bytes((16u << 20) + 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    std::string error;
    ASSERT_TRUE(rt::WriteWholeFile(path.c_str(), bytes, &error)) << error;
    std::vector<std::uint8_t> read = {1, 2};
    std::vector<std::uint64_t> told;
    ASSERT_TRUE(rt::ReadWholeFile(path.c_str(), &read, &error, [&](std::uint64_t n) { told.push_back(n); }))
        << error;
    EXPECT_TRUE(read == bytes);
    EXPECT_EQ(told, (std::vector<std::uint64_t>{16u << 20, bytes.size()}));

    ASSERT_TRUE(rt::WriteWholeFile(path.c_str(), {}, &error)) << error;
    ASSERT_TRUE(rt::ReadWholeFile(path.c_str(), &read, &error));
    EXPECT_TRUE(read.empty());

    const std::string missing = Product("missing");
    EXPECT_FALSE(rt::ReadWholeFile(missing.c_str(), &read, &error));
    EXPECT_EQ(error.rfind("can't open " + missing + ": ", 0), 0u) << error;
    const std::string nowhere = missing + kSep + "file";
    EXPECT_FALSE(rt::WriteWholeFile(nowhere.c_str(), bytes, &error));
    EXPECT_EQ(error, "can't create " + nowhere);
}

// Both parts must be equal and neither may be zero. So {7, 42} matches itself, but {7, 0} doesn't
// match even an equal {7, 0}.
TEST(SameIdentity, AnIdentityWithAZeroPartIsUnknownAndMatchesNothing) {
    // Some network and FAT file systems give zero for the file index or the
    // volume: two different files would count as one.
    struct Case {
        rt::FileIdentity a, b;
        bool same;
    };
    const Case cases[] = {
        {{7, 42}, {7, 42}, true},
        {{7, 42}, {7, 43}, false},
        {{7, 42}, {8, 42}, false},
        {{0x1234ABCD, 0xFFFFFFFF00000001}, {0x1234ABCD, 0xFFFFFFFF00000001}, true},
        {{0x1234ABCD, 0xFFFFFFFF00000001}, {0x1234ABCD, 0x1}, false},  // the high half counts
        {{7, 0}, {7, 0}, false},
        {{0, 42}, {0, 42}, false},
        {{0, 0}, {0, 0}, false},
        {{7, 0}, {7, 42}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rt::SameIdentity(c.a, c.b), c.same) << c.a.volume << ":" << c.a.index << " " << c.b.volume << ":" << c.b.index;
        // The answer may not depend on which file is named first.
        EXPECT_EQ(rt::SameIdentity(c.b, c.a), c.same) << "the other way round";
    }
}

// Windows refuses to copy over a read-only, hidden or system file (access
// denied); Wine copies over all three, so the rule is tested as it decides.
TEST(CopyRefusal, ReadOnlyHiddenAndSystemFilesCantBeReplacedByACopy) {
    struct Case {
        std::uint32_t attributes;
        const char* why;
    };
    constexpr std::uint32_t kArchive = 0x20, kNormal = 0x80, kNotIndexed = 0x2000;
    const Case cases[] = {
        {0, nullptr},
        {kNormal, nullptr},
        {kArchive | kNotIndexed, nullptr},
        {rt::kFileReadOnly, "read-only"},
        {rt::kFileHidden, "hidden"},
        {rt::kFileHidden | kArchive, "hidden"},
        {rt::kFileSystem, "a system file"},
        {rt::kFileHidden | rt::kFileSystem, "hidden"},
        {rt::kFileReadOnly | rt::kFileHidden | rt::kFileSystem, "read-only"},
    };
    for (const Case& c : cases) {
        const char* why = rt::CopyRefusal(c.attributes);
        EXPECT_EQ(why == nullptr ? std::string("(replaced)") : std::string(why),
                  c.why == nullptr ? std::string("(replaced)") : std::string(c.why))
            << std::hex << c.attributes;
    }
}

#ifdef _WIN32
// The rule reads the attributes Windows reports for a file.
TEST_F(RuntimeTest, FileAttributesAreTheOnesTheSystemReports) {
    const std::string file = Product("notes.doc");
    Write(file, "notes");
    for (const DWORD attributes : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
                                   DWORD{FILE_ATTRIBUTE_READONLY}}) {
        ASSERT_TRUE(::SetFileAttributesA(file.c_str(), attributes));
        EXPECT_NE(rt::CopyRefusal(rt::FileAttributes(file.c_str())), nullptr) << attributes;
        EXPECT_FALSE(rt::CanWriteFile(file.c_str())) << attributes;
    }
    ASSERT_TRUE(::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(rt::CopyRefusal(rt::FileAttributes(file.c_str())), nullptr);
    EXPECT_TRUE(rt::CanWriteFile(file.c_str()));
}

// A side file from a downloaded, extracted zip carries the zone mark of the
// Internet; its copy must not, nor keep one the file it replaces had.
TEST_F(RuntimeTest, ACopyCarriesNoZoneMark) {
    const std::string from = Product("downloaded.doc"), to = Product("installed.doc");
    Write(from, "the vendor's notes");
    Write(to, "the old notes");
    for (const std::string& file : {from, to}) Write(file + ":Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n");
    ASSERT_NE(::GetFileAttributesA((to + ":Zone.Identifier").c_str()), INVALID_FILE_ATTRIBUTES)
        << "no alternate streams here";
    EXPECT_TRUE(rt::CopyFileTo(from.c_str(), to.c_str()));
    EXPECT_EQ(::GetFileAttributesA((to + ":Zone.Identifier").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(testsupport::ReadBytes(to).size(), std::string("the vendor's notes").size());
    EXPECT_NE(::GetFileAttributesA((from + ":Zone.Identifier").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the source keeps its own";
    const std::string fresh = Product("fresh.doc");
    EXPECT_TRUE(rt::CopyFileTo(from.c_str(), fresh.c_str()));
    EXPECT_EQ(::GetFileAttributesA((fresh + ":Zone.Identifier").c_str()), INVALID_FILE_ATTRIBUTES);
}
#endif

// The text of the path and the content of the file don't count: a path through "." leads to the
// same file, while a copy with the same bytes is another one. A missing file matches nothing.
TEST_F(RuntimeTest, SameExistingFileKnowsAFileByItsIdentity) {
    const std::string a = Product("vorlane.exe");
    Write(a, "MZ");
    Write(Product("copy.exe"), "MZ");
    EXPECT_TRUE(rt::SameExistingFile(a.c_str(), a.c_str()));
    EXPECT_TRUE(rt::SameExistingFile(a.c_str(), (Product(".") + kSep + "vorlane.exe").c_str()));
    EXPECT_FALSE(rt::SameExistingFile(a.c_str(), Product("copy.exe").c_str()));
    EXPECT_FALSE(rt::SameExistingFile(a.c_str(), Product("missing.exe").c_str()));
}

TEST(SplitPath, GivesDriveAndDirectoryEndingInASeparator) {
    struct Case {
        const char* path;
        const char* drive;
        const char* directory;
    };
#ifdef _WIN32
    // Either slash separates here, and the directory runs through the last of them, so
    // "a/b\\vorlane.exe" gives "a/b\\". A drive with no slash after it leaves the directory empty.
    const Case cases[] = {
        {"C:\\Apps\\Vorlane\\vorlane.exe", "C:", "\\Apps\\Vorlane\\"},
        {"C:/Apps/vorlane.exe", "C:", "/Apps/"},
        {"C:vorlane.exe", "C:", ""},
        {"\\\\server\\share\\dir\\vorlane.exe", "", "\\\\server\\share\\dir\\"},
        {"a/b\\vorlane.exe", "", "a/b\\"},
        {"vorlane.exe", "", ""},
        {"", "", ""},
    };
#else
    // A path that ends in a slash is all directory, and a bare name has none. The drive is empty
    // in every case.
    const Case cases[] = {
        {"/opt/vorlane/vorlane.exe", "", "/opt/vorlane/"},
        {"/vorlane.exe", "", "/"},
        {"relative/dir/", "", "relative/dir/"},
        {"C:vorlane.exe", "", ""},  // no drives, and "\\" is a character of the name
        {"back\\slash", "", ""},
        {"vorlane.exe", "", ""},
        {"", "", ""},
    };
#endif
    for (const Case& c : cases) {
        const rt::PathParts parts = rt::SplitPath(c.path);
        EXPECT_EQ(parts.drive, c.drive) << c.path;
        EXPECT_EQ(parts.directory, c.directory) << c.path;
        // Drive and directory joined give the folder, ready for a file name to be put straight
        // after it.
        EXPECT_EQ(parts.Folder(), std::string(c.drive) + c.directory) << c.path;
    }
}


// Unlike SameExistingFile, this also accepts names that differ only in case, without needing the
// files to be there.
TEST_F(RuntimeTest, SameFileIsTheNameIgnoringCaseOrTheFileOnDisk) {
    const std::string a = Product("vorlane.exe");
    Write(a, "MZ");
    Write(Product("copy.exe"), "MZ");
    struct Case {
        std::string other;
        bool same;
    };
    std::string upper = a;
    // Raises the whole path, folders included, but only the letters a to z: v, 118, becomes V, 86.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    const Case cases[] = {
        {a, true},
        {upper, true},  // one name to Windows, whatever Linux has there
        {Product(".") + kSep + "vorlane.exe", true},
        {Product("copy.exe"), false},
        {Product("missing.exe"), false},
        {Product("MISSING.exe"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rt::SameFile(a.c_str(), c.other.c_str()), c.same) << c.other;
        EXPECT_EQ(rt::SameFile(c.other.c_str(), a.c_str()), c.same) << c.other << ", the other way round";
    }
    // Neither file exists, so no identity can be compared and the names alone must decide.
    EXPECT_TRUE(rt::SameFile(Product("missing.exe").c_str(), Product("MISSING.EXE").c_str()));
}

// A hint on memory in use, over any range (unaligned, empty, inside one
// large page, spanning several), changes none of its bytes and leaves all of
// it writable.
TEST(PreferLargePages, ChangesNoByteOfAnyRange) {
    std::vector<std::uint8_t> bytes(9u << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
    const std::vector<std::uint8_t> before = bytes;
    rt::PreferLargePages(nullptr, 0);
    rt::PreferLargePages(bytes.data(), 0);
    rt::PreferLargePages(bytes.data() + 3, 100);
    rt::PreferLargePages(bytes.data() + 12345, (4u << 20) + 77);
    rt::PreferLargePages(bytes.data(), bytes.size());
    EXPECT_TRUE(bytes == before);
    for (std::size_t i = 0; i < bytes.size(); i += 4096) bytes[i] ^= 0xFF;
    for (std::size_t i = 0; i < bytes.size(); i += 4096) ASSERT_EQ(bytes[i], before[i] ^ 0xFF) << i;
}

TEST(AsFolder, EndsANamedFolderInASeparator) {
    struct Case {
        const char* given;
        const char* folder;
    };
#ifdef _WIN32
    const Case cases[] = {{"C:\\Apps", "C:\\Apps\\"}, {"C:\\Apps\\", "C:\\Apps\\"}, {"C:/Apps/", "C:/Apps/"},
                          {"side", "side\\"}, {"", ""}};
#else
    const Case cases[] = {{"/opt/apps", "/opt/apps/"}, {"/opt/apps/", "/opt/apps/"}, {"side", "side/"},
                          {"back\\", "back\\/"}, {"", ""}};
#endif
    for (const Case& c : cases) EXPECT_EQ(rt::AsFolder(c.given), c.folder) << c.given;
}

#ifdef _WIN32
// Under Wine the Restart Manager lists nothing, so this holds the processes'
// executables to the rule; on Windows the Restart Manager finds the same.
TEST_F(RuntimeTest, ProgramsUsingNamesTheProgramThatRunsFromAFileHoweverItIsSpelt) {
    const std::string exe = Product("vorlane.exe");
    const std::string notes = Product("notes.doc");
    Write(notes, "notes");
    testsupport::RunningCopy running(exe);
    ASSERT_TRUE(running.running());
    std::string shouted = exe, slashed = exe;
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    for (const std::string& spelt : {exe, shouted, slashed}) {
        SCOPED_TRACE(spelt);
        const std::vector<rt::ProgramInUse> found = rt::ProgramsUsing({notes, spelt});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].processId, running.id());
        EXPECT_TRUE(rt::EqualsIgnoreCase(found[0].image.c_str(), "vorlane.exe")) << found[0].image;
    }
    EXPECT_TRUE(rt::ProgramsUsing({notes}).empty()) << "a file no program runs from";
    // The asking program itself is never named: no one could close it for it.
    EXPECT_TRUE(rt::ProgramsUsing({rt::OwnModulePath()}).empty());
    running.Stop();
    EXPECT_TRUE(rt::ProgramsUsing({exe}).empty()) << "the program has ended";
}
#endif

TEST_F(RuntimeTest, AFileHandleHasOneOwnerAndClosesOnceWhenItGoes) {
    const std::string path = Product("stream");
    {
        rt::File written = rt::OpenWrite(path.c_str());
        ASSERT_TRUE(written);
        // The text is short enough to wait in the stream's buffer, so it reaches the disk only if
        // the handle that ends up owning the stream closes it.
        ASSERT_GE(std::fputs("kept", written.get()), 0);
        rt::File moved = std::move(written);  // the buffered bytes go with the owner
        EXPECT_FALSE(written);
        EXPECT_TRUE(moved);
        rt::File assigned;
        // The target of this assignment holds no file, and after it assigned is the only owner of
        // the stream opened above.
        assigned = std::move(moved);
        EXPECT_FALSE(moved);
        EXPECT_TRUE(written.Close());  // nothing open: nothing to fail
    }  // closed here, once: the data reach the file
    // Read only after the block has ended, because the closing there is what writes the buffer
    // out.
    EXPECT_EQ(Text(path), "kept");

    rt::File read = rt::OpenRead(path.c_str());
    ASSERT_TRUE(read);
    EXPECT_EQ(rt::SizeOf(read.get()), 4);
    // The first Close closes the file and empties the handle; the second finds nothing open and
    // reports success again.
    EXPECT_TRUE(read.Close());
    EXPECT_FALSE(read);
    EXPECT_TRUE(read.Close());

    EXPECT_FALSE(rt::OpenRead(Product("missing").c_str()));
    // On Linux the C library can open a folder for reading and fail only at the first read, so the
    // refusal has to come at the opening.
    EXPECT_FALSE(rt::OpenRead(root_.c_str())) << "a folder is no stream";
    // Removable at once: no handle is left open on it.
    EXPECT_TRUE(rt::RemoveFile(path.c_str()));
}

}  // namespace
