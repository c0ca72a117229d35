// bundle in process: what a run tells as it goes and leaves, what it
// refuses before it begins; and its pieces on their own: the payload section
// added to a launcher, the time a zip records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bundle.h"
#include "byte_order.h"
#include "download.h"
#include "install_results.h"
#include "program_fixture.h"
#include "random_bytes.h"
#include "temp_folder.h"
#include "zip_file.h"

namespace install = tavisto::install;

namespace le = tavisto::le;

namespace {

namespace bundle = tavisto::bundle;
using Bytes = std::vector<std::uint8_t>;
using testsupport::SectionsOf;

Bytes TinyProgram() {
    return testsupport::TinyProgram(testsupport::VersionStrings(
        {{"InternalName", install::kSetupInternalName}, {"ProductName", install::kSetupProductName}}));
}

// Every call of a run, in order.
class RecordedProgress : public bundle::BundleProgress {
public:
    void Warn(const std::string& text) override { events.push_back("warn: " + text); }
    void Begin() override { events.push_back("begin"); }
    void Percent(int percent) override { percents.push_back(percent); }
    void PatchMade(const char* name, const char* demo, const std::string& demoPath, std::uint64_t demoSize) override {
        events.push_back(std::string(name) + " from the " + demo + " " + demoPath + ", " + std::to_string(demoSize));
    }
    void Proved() override { events.push_back("proved"); }
    void Done() override { events.push_back("done"); }

    std::vector<std::string> events;
    std::vector<int> percents;
};

class MakeBundle : public testsupport::TempFolderTest {
public:
    MakeBundle() : TempFolderTest("tavisto_bundle_") {}

    void SetUp() override {
        TempFolderTest::SetUp();
        const Bytes full = testsupport::RandomBytes(20000, 1);
        Bytes earlier(full.begin(), full.begin() + 15000), current = full;
        const Bytes tail = testsupport::RandomBytes(3000, 2);
        earlier.insert(earlier.end(), tail.begin(), tail.end());
        for (std::size_t i = 100; i < current.size(); i += 997) current[i] ^= 0x5A;
        folder_.Put("earlier.exe", earlier);
        folder_.Put("current.exe", current);
        folder_.Put("full.exe", full);
        folder_.Put("Setup.exe", testsupport::ProgramNamed(install::kSetupProductName, install::kSetupInternalName));
        std::filesystem::create_directory(At("side"));
        for (const char* side : install::kSideFileNames)
            folder_.Write(std::string("side") + testsupport::kSep + side, side);
    }

    const testsupport::TempFolder& Folder() const { return folder_; }

    // The names in the test's folder, not below it.
    std::set<std::string> Names(const std::string& folder) const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
        return names;
    }

    bundle::Request Request() const {
        bundle::Request q;
        q.earlier = At("earlier.exe");
        q.current = At("current.exe");
        q.full = At("full.exe");
        q.sideFiles = At("side");
        q.setup = At("Setup.exe");
        q.out = At("out");
        q.zip = At("out.zip");
        return q;
    }
};

TEST_F(MakeBundle, TellsItsRunInOrderAndLeavesTheFolderAndTheZip) {
    folder_.Write(std::string("side") + testsupport::kSep + "readme.txt", "not for the customer");
    RecordedProgress progress;
    bundle::Made made;
    const bundle::Result result = bundle::MakeBundle(Request(), progress, &made);
    ASSERT_EQ(result.outcome, bundle::Outcome::kMade) << result.message;
    EXPECT_EQ(progress.events,
              (std::vector<std::string>{
                  "warn: " + At("side") + testsupport::kSep + "readme.txt is not a side file; it is not copied",
                  "begin", "oldpatch.mdf from the earlier demo build " + At("earlier.exe") + ", 18000",
                  "newpatch.mdf from the current demo build " + At("current.exe") + ", 20000", "proved", "done"}));
    ASSERT_FALSE(progress.percents.empty());
    EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
    EXPECT_GE(progress.percents.front(), 0);
    EXPECT_EQ(progress.percents.back(), 100);

    EXPECT_EQ(Names(At("out")),
              (std::set<std::string>{bundle::kSetupName, install::kFirstPatchName, install::kSecondPatchName,
                                     NAME_SIDE_FILE_1, NAME_SIDE_FILE_2, NAME_SIDE_FILE_3, NAME_SIDE_FILE_4}));
    const auto sizeOf = [&](const char* name) {
        return std::filesystem::file_size(At("out") + testsupport::kSep + name);
    };
    EXPECT_EQ(made.fullSize, 20000u);
    EXPECT_EQ(made.oldPatchSize, sizeOf(install::kFirstPatchName));
    EXPECT_EQ(made.newPatchSize, sizeOf(install::kSecondPatchName));
    EXPECT_EQ(made.setupSize, sizeOf(bundle::kSetupName));
    EXPECT_EQ(made.zipSize, std::filesystem::file_size(At("out.zip")));
    EXPECT_FALSE(made.setupSigned);
    // Nothing of the run's own is left beside the results.
    EXPECT_EQ(Names(root_), (std::set<std::string>{"earlier.exe", "current.exe", "full.exe", "Setup.exe", "side",
                                                   "out", "out.zip"}));
}

// Each refusal comes before the work begins, and leaves nothing.
TEST_F(MakeBundle, RefusesBeforeItBeginsAndLeavesNothing) {
    const struct {
        const char* what;
        void (*arrange)(const MakeBundle&, bundle::Request*);
        bundle::Outcome outcome;
        const char* says;
    } cases[] = {
        {"a demo build that is the full build", [](const MakeBundle&, bundle::Request* q) { q->current = q->full; },
         bundle::Outcome::kRefused, "is the full build"},
        {"one demo build twice", [](const MakeBundle&, bundle::Request* q) { q->current = q->earlier; },
         bundle::Outcome::kRefused, "are the same file"},
        {"a Setup.exe that is no installer",
         [](const MakeBundle& t, bundle::Request* q) { q->setup = t.Folder().Put("other.exe", Bytes{'M', 'Z'}); },
         bundle::Outcome::kRefused, "is not the installer program"},
        {"a missing side file",
         [](const MakeBundle& t, bundle::Request* q) {
             std::filesystem::remove(t.At("side") + testsupport::kSep + NAME_SIDE_FILE_3);
             (void)q;
         },
         bundle::Outcome::kFailed, "the side file " NAME_SIDE_FILE_3 " is missing"},
        {"OUT a file", [](const MakeBundle& t, bundle::Request* q) { q->out = t.Folder().Write("out", "a file"); },
         bundle::Outcome::kFailed, "is a file, not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(MakeRoot());
        SetUp();
        bundle::Request q = Request();
        c.arrange(*this, &q);
        const std::set<std::string> before = folder_.Listing();
        RecordedProgress progress;
        bundle::Made made;
        const bundle::Result result = bundle::MakeBundle(q, progress, &made);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_NE(result.message.find(c.says), std::string::npos) << result.message;
        EXPECT_TRUE(progress.events.empty());
        EXPECT_TRUE(progress.percents.empty());
        EXPECT_EQ(folder_.Listing(), before);
    }
}

// The payload section added to a program: what a launcher must be to take it.
TEST(PayloadSection, IsAddedOnlyToAProgramLaidOutAsALinkerLaysItOut) {
    const Bytes payload(700, 0x5A);
    const struct {
        const char* what;
        void (*edit)(Bytes*);
        const char* says;
    } cases[] = {
        {"not a program", [](Bytes* b) { (*b)[0] = 'X'; }, "not a 32-bit Windows program"},
        {"a 64-bit program", [](Bytes* b) { le::Store(b->data() + 88, 0x20B, 2); }, "not a 32-bit Windows program"},
        {"an overlay", [](Bytes* b) { b->push_back(1); }, "bytes after its last section"},
        {"a truncated section", [](Bytes* b) { b->resize(1000); }, "not laid out"},
        {"symbols", [](Bytes* b) { le::Store(b->data() + 80, 3, 4); }, "COFF symbols"},
        {"no room for a section header", [](Bytes* b) { (*b)[352] = 1; }, "no room"},
        {"a payload already", [](Bytes* b) {
             std::string error;
             bundle::AddPayloadSection(b, Bytes(10, 1), &error);
         }, "holds a payload already"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes program = TinyProgram();
        c.edit(&program);
        const Bytes before = program;
        std::string error;
        EXPECT_FALSE(bundle::AddPayloadSection(&program, payload, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(program == before) << "a refused program was changed";
    }
    // A stripped program's string table (long section names) moves after the payload.
    Bytes program = TinyProgram();
    const Bytes strings = {9, 0, 0, 0, '/', 'n', 'a', 'm', 'e'};
    program.insert(program.end(), strings.begin(), strings.end());
    le::Store(program.data() + 76, 1024, 4);
    std::string error;
    ASSERT_TRUE(bundle::AddPayloadSection(&program, payload, &error)) << error;
    EXPECT_EQ(le::Load32(program.data() + 76), 1024u + 1024u);
    EXPECT_TRUE(std::equal(strings.begin(), strings.end(), program.end() - static_cast<long>(strings.size())));
    EXPECT_EQ(SectionsOf(program).back().rawAt, 1024u);
}

// MS-DOS times: two-second steps, held to 1980 to 2107.
TEST(ZipDosTime, IsTheUtcTimeHeldToWhatAZipCanHold) {
    const struct {
        std::int64_t time;
        std::uint32_t dos;
    } cases[] = {
        {946684800, 0x28210000},  // 2000-01-01 00:00:00
        {946684859, 0x2821001D},  // 00:00:59 is recorded as 00:00:58
        {951782400, 0x285D0000},  // 2000-02-29, a leap day
        {0, 0x00210000},  // before 1980: its first second
        {-1, 0x00210000},
        {INT64_MAX, 0xFF9FBF7D},  // after 2107: its last
    };
    for (const auto& c : cases) EXPECT_EQ(bundle::ZipDosTime(c.time), c.dos) << c.time;
}

}  // namespace
