// tavisto bundle as a vendor runs it: the installer folder made and proved,
// its zip in one fixed form, the builds that can't work and the outputs in the
// way refused, and a write that fails part way leaving nothing behind.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download.h"
#include "install_results.h"
#include "mdf_builder.h"
#include "payload.h"
#include "program_fixture.h"
#include "random_bytes.h"
#include "runtime/runtime.h"
#include "tool_folder.h"

namespace install = tavisto::install;

namespace {

namespace fs = std::filesystem;
using clitest::Outcome;
using mdftest::Bytes;
using mdftest::ToBytes;

constexpr const auto& kSides = install::kSideFileNames;
const std::set<std::string> kFolder = {"Setup.exe",      install::kFirstPatchName, install::kSecondPatchName,
                                       NAME_SIDE_FILE_1, NAME_SIDE_FILE_2,        NAME_SIDE_FILE_3,
                                       NAME_SIDE_FILE_4};

using testsupport::RandomBytes;

// `data` with four bytes appended that give it the CRC-32 `want`: the table
// step run backwards from the wanted register, then forwards for the bytes.
Bytes WithCrc(Bytes data, std::uint32_t want) {
    // Table of the bit-reflected CRC-32, one entry per byte value. For i = 1 the first step gives
    // 0xEDB88320, and after the other seven table[1] is 0x77073096.
    std::uint32_t table[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    // Table indexes of the four added bytes, found from the last to the first. A forward step is
    // reg = (reg >> 8) ^ table[k], so the top byte of its result comes from table[k] alone. The
    // 256 top bytes all differ, so exactly one k matches.
    std::uint8_t index[4];
    // A CRC-32 is the final register inverted, so this is the register that must stand after the
    // fourth added byte.
    std::uint32_t reg = ~want;
    for (int i = 3; i >= 0; --i) {
        for (std::uint32_t k = 0; k < 256; ++k)
            if ((table[k] >> 24) == (reg >> 24)) index[i] = static_cast<std::uint8_t>(k);
        // Undoes one step. The low byte of the earlier register isn't known and is left zero. Such
        // unknown bytes move up one place a turn and would reach the top only after the fourth, so
        // all four indexes are exact.
        reg = (reg ^ table[index[i]]) << 8;
    }
    // Now forwards: inverting the CRC of the data gives back the register as it stands after the
    // data's own bytes.
    reg = ~mdftest::ReferenceCrc32(data);
    for (const std::uint8_t k : index) {
        // A CRC step looks up the entry (reg ^ byte) & 0xFF, so the byte that selects entry k is
        // the low byte of reg ^ k.
        data.push_back(static_cast<std::uint8_t>((reg ^ k) & 0xFFu));
        reg = (reg >> 8) ^ table[k];
    }
    return data;
}

// Reads a little-endian number of up to four bytes, starting with the highest: 50 4B 05 06 gives
// 0x06054B50. An offset past the end makes at() throw, so a zip cut short fails the test instead
// of being read out of bounds.
std::uint32_t Le(const Bytes& b, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
    return v;
}

struct ZipEntry {
    std::string name;
    // dosTime holds the DOS date in its upper 16 bits and the time in its lower 16.
    std::uint32_t dosTime = 0, externalAttributes = 0;
    // `extra` adds up the lengths of the central extra field, the entry's comment and the local
    // extra field, so one comparison with 0 rules out all three.
    std::uint16_t madeBy = 0, method = 0, extra = 0, flags = 0;
    Bytes data;  // inflated
};

// The entries of a zip by its central directory, each inflated from its local header.
std::vector<ZipEntry> ReadZip(const Bytes& zip) {
    std::vector<ZipEntry> entries;
    // The end record is 22 bytes long when it carries no comment, so it is expected at just this
    // place and not searched for.
    const std::size_t end = zip.size() - 22;
    // The checks here are EXPECT because a fatal ASSERT returns without a value, which doesn't
    // compile in a function that returns a vector.
    EXPECT_EQ(Le(zip, end, 4), 0x06054B50u) << "no end record (or a comment after it)";
    std::size_t at = Le(zip, end + 16, 4);
    for (std::uint32_t n = Le(zip, end + 10, 2); n > 0; --n) {
        EXPECT_EQ(Le(zip, at, 4), 0x02014B50u);
        ZipEntry e;
        e.madeBy = static_cast<std::uint16_t>(Le(zip, at + 4, 2));
        e.flags = static_cast<std::uint16_t>(Le(zip, at + 8, 2));
        e.method = static_cast<std::uint16_t>(Le(zip, at + 10, 2));
        e.dosTime = Le(zip, at + 12, 4);
        const std::uint32_t packed = Le(zip, at + 20, 4), size = Le(zip, at + 24, 4);
        const std::size_t nameLength = Le(zip, at + 28, 2);
        // These two lengths follow the name in the central record. The next record's place is
        // worked out from them.
        e.extra = static_cast<std::uint16_t>(Le(zip, at + 30, 2) + Le(zip, at + 32, 2));
        e.externalAttributes = Le(zip, at + 38, 4);
        const std::size_t local = Le(zip, at + 42, 4);
        e.name.assign(zip.begin() + static_cast<long>(at + 46), zip.begin() + static_cast<long>(at + 46 + nameLength));
        // Must come before the local header's extra length is added to e.extra. Until then it
        // covers just what follows the name in this central record, after its 46 fixed bytes.
        at += 46 + nameLength + e.extra;
        // The local header has 30 fixed bytes and its own name and extra lengths, which may differ
        // from the central ones, so the data's start is taken from there.
        const std::size_t data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
        e.extra = static_cast<std::uint16_t>(e.extra + Le(zip, local + 28, 2));
        e.data.resize(size);
        z_stream z{};
        // Negative window bits mean raw deflate data, which is what a zip holds: no zlib header
        // and no checksum after it.
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(zip.data() + data);
        z.avail_in = packed;
        z.next_out = e.data.data();
        z.avail_out = size;
        // One call with Z_FINISH is enough, since the output buffer already has the entry's full
        // size. Z_STREAM_END shows that the stream ended within its packed bytes.
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << e.name;
        inflateEnd(&z);
        // The CRC is taken from the local header, so this also requires that the writer filled it
        // in there and did not leave it to a data descriptor after the data.
        EXPECT_EQ(mdftest::ReferenceCrc32(e.data), Le(zip, local + 14, 4)) << e.name;
        entries.push_back(std::move(e));
    }
    return entries;
}

using testsupport::ProgramNamed;
using testsupport::Section;
using testsupport::SectionsOf;
using testsupport::VersionStrings;

class BundleCli : public clitest::ToolFolder {
public:
    void SetUp() override {
        ToolFolder::SetUp();
        full_ = RandomBytes(20000, 1);
        earlier_ = Bytes(full_.begin(), full_.begin() + 15000);
        const Bytes tail = RandomBytes(3000, 2);
        earlier_.insert(earlier_.end(), tail.begin(), tail.end());
        current_ = full_;
        for (std::size_t i = 100; i < 20000; i += 997) current_[i] ^= 0x5A;
        Write("earlier.exe", earlier_);
        Write("current.exe", current_);
        Write("full.exe", full_);
        GiveFullItsTimes();
        Write("Setup.exe", ProgramNamed(install::kSetupProductName, install::kSetupInternalName));
        fs::create_directory(dir_ / "side");
        for (const char* side : kSides) Write(std::string("side/") + side, ToBytes(std::string("side file ") + side));
    }

    // The patches record the full build's times, and reading it can move its
    // access time: a run that is to repeat another's bytes gets these again.
    void GiveFullItsTimes() {
        ASSERT_TRUE(tavisto::runtime::SetFileTimes(PathOf("full.exe").c_str(), 978307200, 962409600));  // 2001, 2000
    }

    // A complete command line with paths relative to the test's folder. `more` goes last, so a
    // test can add options or, as UsageErrors does with --out, give one a second time.
    std::vector<std::string> Bundle(const std::string& out, std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"bundle", "--earlier-demo", "earlier.exe", "--current-demo", "current.exe",
                                         "--full", "full.exe", "--side-files", "side", "--setup", "Setup.exe",
                                         "--out", out};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // A case of a table of refusals: what is arranged, the exit status and
    // what the message says.
    struct Refusal {
        const char* what;
        std::function<void(BundleCli&)> arrange;
        int status;
        const char* says;
    };

    // A fresh folder arranged by `arrange`, then a bundle with a zip that is
    // refused with `status` and a message holding `says`, writing nothing.
    Outcome RefusedAfter(const std::function<void(BundleCli&)>& arrange, int status, const char* says) {
        TearDown();
        SetUp();
        arrange(*this);
        const std::set<std::string> before = Names();
        const Outcome o = Run(Bundle("installer", {"--zip", "installer.zip"}));
        ::unsetenv("SOURCE_DATE_EPOCH");
        EXPECT_EQ(o.status, status);
        EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
        EXPECT_EQ(Names(), before) << "something was written";
        return o;
    }

    // The names in the test's folder, so a test sees what a run left there.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            // These two names are left out so that the listings taken before and after a run can
            // be compared directly.
            if (name != ".stdout" && name != ".stderr") names.insert(name);
        }
        return names;
    }
    // Lists one level only. A missing folder throws, which fails the test.
    std::set<std::string> NamesIn(const std::string& folder) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / folder)) names.insert(e.path().filename().string());
        return names;
    }

    // The upgrade from OLD that `tavisto install` makes from a copy of the folder.
    void ExpectInstallGivesFull(const std::string& folder, const Bytes& old, const std::string& what) {
        // `what` serves both as the trace text and as the start of two folder names, so it must be
        // usable in a path and not clash with a name already in the test's folder.
        SCOPED_TRACE(what);
        const std::string program = what + "-program", product = what + "-product";
        fs::create_directory(dir_ / product);
        // Without options, fs::copy creates the target folder and copies the files directly in it,
        // which is enough for a flat installer folder.
        fs::copy(dir_ / folder, dir_ / program);
        Write(product + "/vorlane.exe", old);
        const Outcome o = Run({"install", "--target", PathOf(product + "/vorlane.exe"), "--from", PathOf(program)});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(Read(product + "/vorlane.exe"), full_);
        // Both working folders go again, so later listings of the test's folder don't see them.
        fs::remove_all(dir_ / program);
        fs::remove_all(dir_ / product);
    }

    // These must be public: the case tables' lambdas reach them through a BundleCli reference, and
    // the tests are classes derived from it, which may not use protected members that way.
    Bytes full_, earlier_, current_;
};

// The smallest Windows program osslsigncode signs, saying it is the installer.
Bytes TinyProgram() {
    return testsupport::TinyProgram(
        VersionStrings({{"InternalName", install::kSetupInternalName}, {"ProductName", install::kSetupProductName}}));
}

// The files a download carries, unpacked from its payload section as the
// launcher unpacks them; empty when it has none or they don't unpack.
std::map<std::string, Bytes> FilesOf(const Bytes& exe) {
    std::map<std::string, Bytes> files;
    for (const Section& s : SectionsOf(exe)) {
        if (s.name != tavisto::payload::kSectionName) continue;
        EXPECT_LE(s.virtualSize, s.rawSize);
        const Bytes payload(exe.begin() + s.rawAt, exe.begin() + s.rawAt + s.virtualSize);
        std::vector<tavisto::payload::Entry> entries;
        if (tavisto::payload::ReadDirectory(payload, &entries) != tavisto::payload::ReadResult::kOk) return {};
        for (const auto& e : entries) {
            Bytes& data = files[e.name];
            if (!tavisto::payload::Unpack(payload, e, [&](const std::uint8_t* d, std::size_t n) {
                    data.insert(data.end(), d, d + n);
                    return true;
                }))
                return {};
        }
    }
    return files;
}

// The optional header's checksum as CheckSumMappedFile computes it.
std::uint32_t PeCheckSum(const Bytes& exe) {
    const std::size_t field = Le(exe, 0x3C, 4) + 24 + 64;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 1 < exe.size() + 1; i += 2) {
        if (i == field || i == field + 2) continue;
        sum += exe[i] | (i + 1 < exe.size() ? exe[i + 1] << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint32_t>(((sum & 0xFFFF) + (sum >> 16)) + exe.size());
}

// Sets the variable for the runs made while the object lives. The destructor also runs when an
// ASSERT leaves the test early, so the value can't leak into later tests. It removes the variable
// and does not bring back an earlier value.
struct Epoch {
    explicit Epoch(const char* value) { ::setenv("SOURCE_DATE_EPOCH", value, 1); }
    ~Epoch() { ::unsetenv("SOURCE_DATE_EPOCH"); }
};

TEST_F(BundleCli, MakesAndProvesTheFolderAndItsZip) {
    Write("side/readme.txt", ToBytes("not for the customer"));
    const Epoch epoch("946684800");  // 2000-01-01 00:00:00 UTC
    const Outcome o = Run(Bundle("installer", {"--zip", "installer.zip", "--owner", "Zandrel, Ltd."}));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("side/readme.txt is not a side file; it is not copied"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("oldpatch.mdf"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("% of NEW"), std::string::npos) << o.out;

    EXPECT_EQ(NamesIn("installer"), kFolder) << "extra files copied, or files missing";
    EXPECT_EQ(Read("installer/Setup.exe"), Read("Setup.exe"));
    for (const char* side : kSides)
        EXPECT_EQ(Read(std::string("installer/") + side), Read(std::string("side/") + side));
    // Nothing of the run's own beside the results.
    const std::set<std::string> left = {"earlier.exe", "current.exe", "full.exe", "Setup.exe",
                                        "side",        "installer",   "installer.zip"};
    EXPECT_EQ(Names(), left);
    // The folder does what it promises, for each demo build.
    ExpectInstallGivesFull("installer", earlier_, "earlier");
    ExpectInstallGivesFull("installer", current_, "current");

    const Bytes zip = Read("installer.zip");
    const std::vector<ZipEntry> entries = ReadZip(zip);
    std::vector<std::string> names;
    for (const ZipEntry& e : entries) {
        SCOPED_TRACE(e.name);
        names.push_back(e.name);
        EXPECT_EQ(e.data, Read("installer/" + e.name));
        EXPECT_EQ(e.dosTime, (20u << 9 | 1u << 5 | 1u) << 16) << "not 2000-01-01 00:00:00";
        EXPECT_EQ(e.method, 8) << "not deflated";
        EXPECT_EQ(e.extra, 0) << "extra fields";
        EXPECT_EQ(e.flags, 0);
        EXPECT_EQ(e.madeBy >> 8, 0) << "host attributes";
        EXPECT_EQ(e.externalAttributes, 0x20u);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Setup.exe", "charset.map", "default.map", "names.lst", "newpatch.mdf",
                                               "notes.doc", "oldpatch.mdf"}));

    // The same inputs, another day and place: the same zip.
    fs::last_write_time(dir_ / "side/notes.doc", fs::file_time_type::clock::now() - std::chrono::hours(30));
    GiveFullItsTimes();
    ASSERT_EQ(Run(Bundle("again", {"--zip", "again.zip", "--owner", "Zandrel, Ltd."})).status, 0);
    EXPECT_TRUE(Read("again.zip") == zip) << "the zip is not reproducible";
}

TEST_F(BundleCli, TheDownloadCarriesTheProvedFolderInTheLaunchersLastSection) {
    Write("launcher.exe", TinyProgram());
    const Outcome o =
        Run(Bundle("installer", {"--download", "Vorlane-upgrade.exe", "--launcher", "launcher.exe", "--zip", "i.zip"}));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Vorlane-upgrade.exe: "), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("warning: the download Vorlane-upgrade.exe is not signed"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("warning: Setup.exe in installer is not signed"), std::string::npos) << o.err;

    const Bytes download = Read("Vorlane-upgrade.exe");
    std::map<std::string, Bytes> folder;
    for (const std::string& name : NamesIn("installer")) folder[name] = Read("installer/" + name);
    EXPECT_TRUE(FilesOf(download) == folder) << "the download does not carry the folder";
    // The launcher's own bytes stay as they were, its one section and the new one after it.
    const std::vector<Section> sections = SectionsOf(download);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[1].address, 0x2000u);
    EXPECT_EQ(sections[1].rawAt, 1024u);
    EXPECT_EQ(sections[1].rawSize % 512, 0u);
    EXPECT_EQ(download.size(), sections[1].rawAt + sections[1].rawSize) << "bytes after the last section";
    EXPECT_EQ(Le(download, 64 + 24 + 56, 4), (0x2000 + sections[1].virtualSize + 0xFFFu) / 0x1000 * 0x1000)
        << "the image size";
    EXPECT_EQ(Le(download, 64 + 24 + 64, 4), PeCheckSum(download));
    const Bytes launcher = TinyProgram();
    EXPECT_TRUE(std::equal(launcher.begin() + 512, launcher.end(), download.begin() + 512)) << "the launcher changed";
    EXPECT_EQ(Names(), (std::set<std::string>{"earlier.exe", "current.exe", "full.exe", "Setup.exe", "side", "launcher.exe",
                                              "installer", "i.zip", "Vorlane-upgrade.exe"}));

    // The same inputs, again: the same bytes.
    GiveFullItsTimes();
    ASSERT_EQ(Run(Bundle("again", {"--download", "again.exe", "--launcher", "launcher.exe"})).status, 0);
    EXPECT_TRUE(Read("again.exe") == download) << "the download is not reproducible";

    // A launcher that can't take a payload: nothing is left.
    Write("overlay.exe", [] {
        Bytes b = TinyProgram();
        b.push_back(0x42);
        return b;
    }());
    const std::set<std::string> before = Names();
    const Outcome refused = Run(Bundle("third", {"--download", "third.exe", "--launcher", "overlay.exe"}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("bytes after its last section"), std::string::npos) << refused.err;
    EXPECT_EQ(Names(), before);
}

// The patches bundle makes are make's: past 16 MiB of a demo build it warns.
TEST_F(BundleCli, WarnsOfADemoBuildPastTheJumpLimit) {
    Bytes big = earlier_;
    big.resize((std::size_t{1} << 24) + 1, 0x5A);
    Write("earlier.exe", big);
    const Outcome o = Run(Bundle("installer", {"-v"}));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("tavisto: warning: the earlier demo build is larger than 16 MiB"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("the current demo build is larger"), std::string::npos) << o.err;
}

TEST_F(BundleCli, OnATerminalOneProgressLineRunsToTheEnd) {
    std::string shown;
    const Outcome o = RunOnTerminal(Bundle("installer"), &shown);
    ASSERT_EQ(o.status, 0) << shown;
    // The warnings of an unsigned Setup.exe come after the line.
    shown = shown.substr(0, shown.find("tavisto: warning: "));
    EXPECT_EQ(shown.rfind("\r[", 0), 0u) << shown;
    EXPECT_EQ(shown.find("Installing..."), std::string::npos) << "the proof's installs drew their own line: " << shown;
    const std::string end = "\r[########################################] 100%\r\n";
    ASSERT_GE(shown.size(), end.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - end.size()), end) << shown;
    EXPECT_EQ(shown.find('\n'), shown.size() - 1) << "more than one line: " << shown;
}

TEST_F(BundleCli, TheZipTakesTheFullBuildsTimeWithoutSourceDateEpoch) {
    ::unsetenv("SOURCE_DATE_EPOCH");
    // `touch` sets the time in UTC, whatever the zone of the machine running the test.
    ASSERT_EQ(::system(("touch -m -d '2011-06-15 13:45:30 UTC' " + PathOf("full.exe")).c_str()), 0);
    const Outcome o = Run(Bundle("installer", {"--zip=installer.zip"}));
    ASSERT_EQ(o.status, 0) << o.err;
    // 2011 is 31 years after 1980, and DOS time counts seconds in twos, so 30 is stored as 15. The
    // date half is 0x3ECF and the time half 0x6DAF.
    for (const ZipEntry& e : ReadZip(Read("installer.zip")))
        EXPECT_EQ(e.dosTime, (31u << 9 | 6u << 5 | 15u) << 16 | (13u << 11 | 45u << 5 | 15u)) << e.name;
}

TEST_F(BundleCli, RefusesBuildsThatCantMakeAWorkingInstaller) {
    const struct {
        const char* what;
        std::function<void(BundleCli&)> arrange;
        const char* says;
    } cases[] = {
        {"the two demo builds the same", [](BundleCli& t) { t.Write("current.exe", t.earlier_); },
         "Setup.exe would always apply oldpatch.mdf (from --earlier-demo)"},
        {"two demo builds of one CRC-32",
         [](BundleCli& t) { t.Write("current.exe", WithCrc(t.current_, mdftest::ReferenceCrc32(t.earlier_))); },
         "have the same CRC-32"},
        {"the earlier demo build is the full build", [](BundleCli& t) { t.Write("earlier.exe", t.full_); },
         "is the full build"},
        {"the current demo build is the full build", [](BundleCli& t) { t.Write("current.exe", t.full_); },
         "is the full build"},
        {"the full build has a demo build's CRC-32",
         [](BundleCli& t) { t.Write("full.exe", WithCrc(t.full_, mdftest::ReferenceCrc32(t.current_))); },
         "the full build has the CRC-32 of the current demo build"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RefusedAfter(c.arrange, 2, c.says).out, "");
    }
}

// An OUT, a zip in the way: refused, and what is there is kept as it was.
TEST_F(BundleCli, RefusesOutputsInTheWay) {
    const Refusal cases[] = {
        {"OUT holds a file",
         [](BundleCli& t) {
             fs::create_directory(t.dir_ / "installer");
             t.Write("installer/old.txt", ToBytes("kept"));
         },
         1, "installer exists and is not an empty folder"},
        {"OUT is a file", [](BundleCli& t) { t.Write("installer", ToBytes("kept")); }, 1,
         "installer is a file, not a folder"},
        {"the zip exists", [](BundleCli& t) { t.Write("installer.zip", ToBytes("kept")); }, 64,
         "ZIP 'installer.zip' exists; -f, --force allows replacing it"},
        {"the zip is a folder", [](BundleCli& t) { fs::create_directory(t.dir_ / "installer.zip"); }, 64,
         "only a regular file is written"},
        {"OUT a device", [](BundleCli& t) { fs::create_symlink("/dev/null", t.dir_ / "installer"); }, 1,
         "installer is a device, not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes kept;
        RefusedAfter([&](BundleCli& t) {
            c.arrange(t);
            kept = t.Exists("installer/old.txt") ? t.Read("installer/old.txt") : t.Read("installer");
        }, c.status, c.says);
        if (fs::is_symlink(dir_ / "installer")) continue;
        EXPECT_EQ(Exists("installer/old.txt") ? Read("installer/old.txt") : Read("installer"), kept);
    }
}

// Inputs it can't use: refused before anything is written.
TEST_F(BundleCli, RefusesMissingAndWrongInputs) {
    const Refusal cases[] = {
        {"a side file missing", [](BundleCli& t) { fs::remove(t.dir_ / "side/names.lst"); }, 1,
         "the side file names.lst is missing in side"},
        {"no installer program", [](BundleCli& t) { fs::remove(t.dir_ / "Setup.exe"); }, 1,
         "no installer program at Setup.exe"},
        // A product build or another tool, given as Setup.exe by mistake.
        {"Setup.exe a Vorlane build", [](BundleCli& t) { t.Write("Setup.exe", ProgramNamed("Vorlane", "vorlane")); },
         2,
         "Setup.exe is not the installer program: its version resource names the product 'Vorlane' "
         "(InternalName 'vorlane'), not 'Tavisto Installer' ('TAVISTO')"},
        {"Setup.exe the tavisto tool",
         [](BundleCli& t) { t.Write("Setup.exe", ProgramNamed("Tavisto Installer", "tavisto")); }, 2,
         "(InternalName 'tavisto')"},
        {"Setup.exe without a version",
         [](BundleCli& t) { t.Write("Setup.exe", ToBytes("MZ nothing to say")); }, 2,
         "names the product none (InternalName none)"},
        {"a side file a folder",
         [](BundleCli& t) {
             fs::remove(t.dir_ / "side/notes.doc");
             fs::create_directory(t.dir_ / "side/notes.doc");
         },
         1, "the side file side/notes.doc is a folder, not a file"},
        // One strict reading: a number of seconds, nothing else.
        {"SOURCE_DATE_EPOCH not a number", [](BundleCli&) { ::setenv("SOURCE_DATE_EPOCH", "abc", 1); }, 64,
         "SOURCE_DATE_EPOCH must be a number of seconds since 1970 (digits only), not 'abc'"},
        {"SOURCE_DATE_EPOCH with a space", [](BundleCli&) { ::setenv("SOURCE_DATE_EPOCH", " 12", 1); }, 64,
         "not ' 12'"},
        {"SOURCE_DATE_EPOCH negative", [](BundleCli&) { ::setenv("SOURCE_DATE_EPOCH", "-5", 1); }, 64, "not '-5'"},
        {"a demo build missing", [](BundleCli& t) { fs::remove(t.dir_ / "earlier.exe"); }, 1, "earlier.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RefusedAfter(c.arrange, c.status, c.says);
    }
}

TEST_F(BundleCli, AnEmptyOutFolderIsFilledAndForceReplacesTheZipQuietly) {
    fs::create_directory(dir_ / "installer");
    Write("installer.zip", ToBytes("last week's"));
    // The trailing slash must not matter. With -q a success is silent on both streams.
    const Outcome o = Run(Bundle("installer/", {"--zip", "installer.zip", "--force", "-q"}));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(NamesIn("installer"), kFolder);
    // The old content was no zip at all, so reading seven entries proves that it was replaced.
    EXPECT_EQ(ReadZip(Read("installer.zip")).size(), kFolder.size());
}

TEST_F(BundleCli, AWriteThatFailsPartWayLeavesNothing) {
    // Files past 16 KiB can't be written (ulimit counts 512-byte blocks), and
    // the signal that would end the program is ignored, so the write fails as
    // on a full disk: the first patch is larger than that.
    Write("full.exe", RandomBytes(200000, 7));
    const std::set<std::string> before = Names();
    // The shell takes the word after the script as $0 and the rest as "$@". The limit of 32 blocks
    // is 16384 bytes. It and the ignored signal outlast exec, and the status seen is tavisto's
    // own.
    std::vector<std::string> args = {"-c", "ulimit -f 32; trap '' XFSZ; exec \"$0\" \"$@\"", TAVISTO_EXE};
    for (const std::string& a : Bundle("installer", {"--zip", "installer.zip"})) args.push_back(a);
    const Outcome o = Run(args, nullptr, nullptr, "/bin/sh");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("oldpatch.mdf"), std::string::npos) << o.err;
    EXPECT_EQ(Names(), before) << "a partial folder or working folder was left";
}

// Signing the folder's Setup.exe with a throw-away certificate.
class BundleSigning : public BundleCli {
public:
    // The base SetUp comes first because it makes the folder and writes a Setup.exe that is only
    // text. That one is then replaced by a program that can be signed.
    void SetUp() override {
        BundleCli::SetUp();
        Write("Setup.exe", TinyProgram());
        const Outcome made = Run({"-c", "\"$0\" \"$1\" >/dev/null", THROWAWAY_CERTIFICATE, PathOf("cert")}, nullptr,
                                 nullptr, "/bin/sh");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // certificate.
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string text = ReadText(PathOf("cert/password.txt"));
        // The first line without its newline. With no newline in the file, substr takes the whole
        // text.
        password_ = text.substr(0, text.find('\n'));
    }
    // Returns the exit status, 0 when the signature checks out against the throw-away root. Paths
    // are relative to the test's folder, as cert/root.pem is.
    int Verify(const std::string& program) const {
        return Run({"-c", "osslsigncode verify -CAfile cert/root.pem -in \"$0\" >/dev/null 2>&1", program}, nullptr,
                   nullptr, "/bin/sh")
            .status;
    }
    std::string password_;
};

TEST_F(BundleSigning, SignsTheFoldersSetupExeWithThePasswordFromAFileOrTheEnvironment) {
    const Bytes original = Read("Setup.exe");
    ASSERT_NE(Verify("Setup.exe"), 0) << "the program is signed before the test";
    Outcome o = Run(Bundle("installer", {"--zip", "installer.zip", "--sign", "cert/vendor.p12",
                                         "--sign-password-file", "cert/password.txt"}));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("signed"), std::string::npos) << o.out;
    EXPECT_EQ(Verify("installer/Setup.exe"), 0) << "the folder's Setup.exe does not verify";
    EXPECT_EQ(Read("Setup.exe"), original) << "the vendor's own Setup.exe was changed";
    bool zipped = false;
    for (const ZipEntry& e : ReadZip(Read("installer.zip")))
        if (e.name == "Setup.exe") zipped = e.data == Read("installer/Setup.exe");
    EXPECT_TRUE(zipped) << "the zip does not hold the signed Setup.exe";

    EXPECT_EQ(o.err.find("warning"), std::string::npos) << o.err;

    // The download signed once the folder is in it: the signature covers the payload.
    Write("launcher.exe", TinyProgram());
    ::setenv("TAVISTO_SIGN_PASSWORD", password_.c_str(), 1);
    o = Run(Bundle("again", {"--sign", "cert/vendor.p12", "--download", "Vorlane-upgrade.exe", "--launcher",
                             "launcher.exe"}));
    ::unsetenv("TAVISTO_SIGN_PASSWORD");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Verify("again/Setup.exe"), 0);
    EXPECT_EQ(Verify("Vorlane-upgrade.exe"), 0) << "the download does not verify";
    EXPECT_NE(o.out.find("the folder packed, signed"), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find("warning"), std::string::npos) << o.err;
    const Bytes download = Read("Vorlane-upgrade.exe");
    EXPECT_EQ(FilesOf(download).at("Setup.exe"), Read("again/Setup.exe"));
    const std::size_t certificates = Le(download, 64 + 24 + 96 + 8 * 4, 4);
    EXPECT_GE(certificates, SectionsOf(download).back().rawAt + SectionsOf(download).back().rawSize)
        << "the payload is not before the signature";
    // One payload byte changed: the signature no longer verifies.
    Bytes changed = download;
    changed[SectionsOf(download).back().rawAt + 40] ^= 1;
    Write("changed.exe", changed);
    EXPECT_NE(Verify("changed.exe"), 0) << "the signature does not cover the payload";
    EXPECT_EQ((o.out + o.err).find(password_), std::string::npos) << "the password was shown";
}

TEST_F(BundleSigning, AWrongPasswordLeavesNothing) {
    // The wrong password begins with the right one, so a message that repeats it would be caught
    // by the search for password_ below.
    Write("wrong.txt", ToBytes(password_ + " but wrong\n"));
    const std::set<std::string> before = Names();
    const Outcome o = Run(Bundle("installer", {"--zip", "installer.zip", "--sign", "cert/vendor.p12",
                                               "--sign-password-file", "wrong.txt"}));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("could not sign"), std::string::npos) << o.err;
    EXPECT_EQ((o.out + o.err).find(password_), std::string::npos) << "the password was shown";
    EXPECT_EQ(Names(), before) << "something was left";
}

TEST_F(BundleCli, UsageErrors) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"bundle", "--out", "installer"}, "bundle needs --earlier-demo, --current-demo, --full and --side-files"},
        {{"bundle", "--out", "installer", "--full", "full.exe", "--side-files", "side", "--current-demo", "x"},
         "bundle needs --earlier-demo\n"},
        {Bundle("installer", {"--zip", "installer/bundle.zip"}), "the zip can't go inside OUT"},
        {Bundle("installer", {"--block-size", "0"}), "--block-size must be a number from 1 to 256"},
        {Bundle("installer", {"--owner", std::string(256, 'o')}), "--owner is 256 bytes; at most 255 fit"},
        {Bundle("installer", {"--out", "other"}), "--out"},
        {Bundle("installer", {"-q", "-v"}), "-q"},
        {Bundle("installer", {"stray"}), "bundle takes no operands"},
        {Bundle("installer", {"--sign-password-file", "pass.txt"}), "go with --sign"},
        {Bundle("installer", {"--launcher", "launcher.exe"}), "--launcher goes with --download"},
        {Bundle("installer", {"--download", "installer/Vorlane-upgrade.exe"}), "the download can't go inside OUT"},
        {Bundle("installer", {"--download", "same", "--zip", "same"}), "can't be one file"},
        {Bundle("installer", {"--download", "side"}), "FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.status, 64);
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_FALSE(Exists("installer"));
    }
}

}  // namespace
