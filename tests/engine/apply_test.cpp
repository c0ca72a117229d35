// Building NEW: the worked example, each operation and the shared read
// positions, block lengths, progress calls, nesting and NEW's times.

#include <numeric>
#include <vector>

#include "engine_test_util.h"
#include "progress_calls.h"
#include "random_bytes.h"

namespace {

using testsupport::RandomBytes;

using namespace enginetest;
using namespace tavisto::engine;

// A patch, an OLD and a NEW path in a private directory.
struct Job {
    TempFolder dir;
    std::string patch, old, neu;

    // Writes the patch and OLD at once, but for NEW it takes just a path, so the file doesn't
    // exist until Apply or the test creates it.
    Job(const Bytes& patchBytes, const Bytes& oldBytes)
        : patch(dir.Put("patch.mdf", patchBytes)), old(dir.Put("old.bin", oldBytes)), neu(dir.Path("new.bin")) {}

    PatchResult Apply() const { return ApplyPatch(patch.c_str(), old.c_str(), neu.c_str()); }
};

class Apply : public EngineTest {};

// Progress calls are counted in globals, since a callback takes no arguments.
int g_calls;
int g_firstCalls;
bool g_busyInEveryCall;
void CountCall() {
    ++g_calls;
    g_busyInEveryCall = g_busyInEveryCall && detail::EngineBusy();
}
void StartCounting(ProgressCallback callback, std::int16_t period) {
    g_calls = 0;
    g_firstCalls = 0;
    g_busyInEveryCall = true;
    SetProgressCallback(callback, period);
}

// Other tests start from either of these two forms of the worked example, so they must be the same
// bytes. The checksums of its OLD and NEW are pinned here as well.
TEST_F(Apply, BuilderWritesTheWorkedExampleByteForByte) {
    EXPECT_EQ(mdftest::WorkedExamplePatch(), WorkedExampleBytes());
    EXPECT_EQ(StringCrc32("ABCDEFGH"), 0x68DCB61Cu);
    EXPECT_EQ(StringCrc32("ABCDEXGYCDEF1234GH"), 0x8F453758u);
}

TEST_F(Apply, WorkedExample) {
    Job job(WorkedExampleBytes(), ToBytes("ABCDEFGH"));
    ASSERT_EQ(job.Apply(), kPatchOk);
    const auto times = TimesOf(job.neu);  // before anything reads NEW
    EXPECT_EQ(times.accessTime, kWorkedExampleTime);
    EXPECT_EQ(times.modifyTime, kWorkedExampleTime);
    EXPECT_EQ(ReadBytes(job.neu), ToBytes("ABCDEXGYCDEF1234GH"));
    // Taken after the build, so it also shows that OLD was left unchanged.
    EXPECT_EQ(FileCrc32(job.old.c_str()), 0x68DCB61Cu);
    EXPECT_EQ(FileCrc32(job.neu.c_str()), 0x8F453758u);
}

// One row of the table: ops adds the operations to a builder, and expectedNew is what they make of
// the OLD "ABCDEFGHIJKLMNOP". The lambdas capture nothing, which is what lets them convert to a
// plain function pointer.
struct OpsCase {
    const char* name;
    std::uint16_t blockSize;
    void (*ops)(PatchBuilder&);
    const char* expectedNew;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const OpsCase& c, std::ostream* os) { *os << c.name; }

class Operations : public EngineTestP<OpsCase> {};

// NEW is compared with text written out by hand, not with the builder's model.
TEST_P(Operations, BuildExpectedNew) {
    const OpsCase& c = GetParam();
    PatchBuilder b(c.blockSize);
    c.ops(b);
    // The builder and the job must get the same OLD, since the patch records its checksum.
    Job job(b.Build(ToBytes("ABCDEFGHIJKLMNOP")).file, ToBytes("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(job.Apply(), kPatchOk);
    EXPECT_EQ(ReadBytes(job.neu), ToBytes(c.expectedNew));
}

// In a PatchOld string 1 keeps the byte of OLD and 0 takes the next data byte; either way OLD
// advances. "0110" with "ad" turns ABCD into aBCd, then "1000" with "fgh" turns EFGH into Efgh.
INSTANTIATE_TEST_SUITE_P(
    Apply, Operations,
    ::testing::Values(
        OpsCase{"PatchOldAllOnesKeepsOldAndTakesNoData", 4,
                [](PatchBuilder& b) { b.PatchOld("1111", {}).CopyLiteral(ToBytes("wxyz")); }, "ABCDwxyz"},
        OpsCase{"PatchOldAllZerosTakesDataAndStillAdvancesOld", 4,
                [](PatchBuilder& b) { b.PatchOld("0000", ToBytes("wxyz")).CopyOld().CopyLiteral(ToBytes("1234")); },
                "wxyzEFGH1234"},
        OpsCase{"PatchOldBitsInBlockOrder", 4,
                [](PatchBuilder& b) { b.PatchOld("0110", ToBytes("ad")).PatchOld("1000", ToBytes("fgh")); },
                "aBCdEfgh"},
        OpsCase{"DataPositionSharedByPatchAndLiteral", 4,
                [](PatchBuilder& b) {
                    // The literal takes its data after the two bytes the first PatchOld used, and
                    // leaves OLD alone: aBbD, then cdef, then EF kept from OLD and gh from the
                    // data.
                    b.PatchOld("0101", ToBytes("ab")).CopyLiteral(ToBytes("cdef")).PatchOld("1100", ToBytes("gh"));
                },
                "aBbDcdefEFgh"},
        OpsCase{"SeekOldZeroRestartsOld", 4, [](PatchBuilder& b) { b.CopyOld().CopyOld().SeekOld(0); },
                "ABCDEFGHABCD"},
        OpsCase{"SeekOldOffsetIsAbsolute", 4, [](PatchBuilder& b) { b.CopyOld().CopyOld().SeekOld(5).CopyOld(); },
                "ABCDEFGHFGHIJKLM"},
        OpsCase{"SeekOldBackwards", 4, [](PatchBuilder& b) { b.SeekOld(10).SeekOld(1).CopyOld(); },
                "KLMNBCDEFGHI"},
        OpsCase{"CopyOldAfterCopyLiteralContinuesInOld", 4,
                [](PatchBuilder& b) {
                    // SeekOld copies a block as well as moving: it writes GHIJ from offset 6 and
                    // leaves OLD at 10. The literals don't move that position, so CopyOld goes on
                    // with KLMN.
                    b.SeekOld(6).CopyLiteral(ToBytes("1234")).CopyLiteral(ToBytes("5678")).CopyOld();
                },
                "GHIJ12345678KLMN"},
        OpsCase{"BlockSizeOne", 1,
                [](PatchBuilder& b) {
                    b.CopyOld().PatchOld("0", ToBytes("z")).SeekOld(7).CopyLiteral(ToBytes("!")).CopyOld();
                },
                "AzH!I"},
        OpsCase{"ShortLastCopyOld", 4, [](PatchBuilder& b) { b.CopyOld().CopyOld().CopyOld(2); }, "ABCDEFGHIJ"},
        OpsCase{"ShortLastPatchOld", 4, [](PatchBuilder& b) { b.CopyOld().PatchOld("01", ToBytes("x")); },
                "ABCDxF"},
        OpsCase{"ShortLastSeekOld", 4, [](PatchBuilder& b) { b.CopyOld().SeekOld(12, 3); }, "ABCDMNO"},
        OpsCase{"ShortLastCopyLiteral", 4, [](PatchBuilder& b) { b.CopyOld().CopyLiteral(ToBytes("12")); },
                "ABCD12"},
        OpsCase{"DataSectionAfterAGap", 4,
                [](PatchBuilder& b) { b.DataGap(3).CopyLiteral(ToBytes("1234")).PatchOld("1110", ToBytes("x")); },
                "1234ABCx"},
        OpsCase{"HeaderStringsSkipped", 4,
                [](PatchBuilder& b) {
                    // The texts must neither show up in NEW nor displace the control bits and data
                    // that are read for it.
                    b.Owner("owner").Info1("one").Info2("two").Info3(std::string(2047, 'x')).CopyOld().CopyLiteral(
                        ToBytes("1234"));
                },
                "ABCD1234"}),
    [](const auto& info) { return std::string(info.param.name); });

// Operations after NEW is complete have length 0: they append nothing, a
// PatchOld reads no bits, a SeekOld still reads its 24, and all still count.
TEST_F(Apply, ZeroLengthOperationsAfterTheShortLastBlock) {
    PatchBuilder b(4);
    // These two produce ABCD and EF, the six bytes that newSize is set to below.
    b.CopyOld().CopyOld(2);
    // The builder gives every operation a length; the trailing ones are cut
    // off below by setting newSize to what the first two produce.
    b.CopyOld(1).SeekOld(3, 1).PatchOld("", {}).CopyLiteral({}).SeekOld(0xABCDEF, 1).CopyOld(1);
    mdftest::Built built = b.Build(ToBytes("ABCDEFGH"));
    PutLE(built.file, field::kNewSize, 6, 4);
    // The builder's checksum covers the longer NEW, so it has to change together with newSize or
    // the finished file would count as corrupted.
    PutLE(built.file, field::kNewCrc, StringCrc32("ABCDEF"), 4);
    // The stream holds exactly the bits of all eight operations.
    ASSERT_EQ(built.controlBits, 2u * 8 + 2 * 24);

    // With a period of 1 there is one call per operation, so the number of calls shows that the
    // zero-length ones are counted too.
    StartCounting(CountCall, 1);
    Job job(built.file, ToBytes("ABCDEFGH"));
    EXPECT_EQ(job.Apply(), kPatchOk);
    EXPECT_EQ(ReadBytes(job.neu), ToBytes("ABCDEF"));
    EXPECT_EQ(g_calls, 8);
}

TEST_F(Apply, FewerOperationsThanNeededLeaveNewShort) {
    Bytes patch = mdftest::WorkedExamplePatch();
    // The worked example has five operations. Dropping the last one loses the final GH, so NEW
    // ends at 16 of its 18 bytes, and the short file is still there after the failure.
    PutLE(patch, field::kOperationCount, 4, 4);
    Job job(patch, ToBytes("ABCDEFGH"));
    EXPECT_EQ(job.Apply(), kPatchNewCorrupted);
    EXPECT_EQ(ReadBytes(job.neu), ToBytes("ABCDEXGYCDEF1234"));
}

// All three bytes of a SeekOld offset, least significant first, with full blocks.
TEST_F(Apply, SeekOldUsesAllTwentyFourBits) {
    // 0x20000 bytes, so that offsets needing more than 16 bits still lie inside OLD with full
    // blocks to read.
    const Bytes old = RandomBytes(0x20000, 5);
    std::string keep(256, '1');
    Bytes replacements;
    // Replaces bytes 0, 3, 6 and so on up to 255, which takes 86 data bytes, each holding its own
    // index.
    for (std::size_t j = 0; j < 256; j += 3) {
        keep[j] = '0';
        replacements.push_back(static_cast<std::uint8_t>(j));
    }
    PatchBuilder b(256);
    // The offsets tell the byte order apart: 0x000102 read the other way round would be 0x020100,
    // past the end of OLD, and 0x010000 without its top byte would be 0.
    b.SeekOld(0x01FD01).PatchOld(keep, replacements).SeekOld(0x000102).SeekOld(0x010000);
    Job job(b.Build(old).file, old);
    ASSERT_EQ(job.Apply(), kPatchOk);

    auto slice = [&](std::size_t from) { return Bytes(old.begin() + from, old.begin() + from + 256); };
    Bytes expected = slice(0x01FD01);
    // The first seek has already copied 256 bytes, so PatchOld starts at 0x01FD01 + 0x100.
    Bytes patched = slice(0x01FE01);
    // r moves on just for replaced bytes, the way the data position does in a build, while j
    // covers the whole block.
    for (std::size_t j = 0, r = 0; j < 256; ++j)
        if (keep[j] == '0') patched[j] = replacements[r++];
    for (const Bytes& block : {patched, slice(0x000102), slice(0x010000)})
        expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(ReadBytes(job.neu), expected);
}

struct TimesCase {
    const char* name;
    std::int32_t accessTime, modifyTime;
};
void PrintTo(const TimesCase& c, std::ostream* os) { *os << c.name; }

class NewTimes : public EngineTestP<TimesCase> {};

TEST_P(NewTimes, AreTheRecordedOnes) {
    PatchBuilder b = mdftest::WorkedExampleBuilder();
    // Replaces the times of the worked example and leaves its operations as they are.
    b.Times(GetParam().accessTime, GetParam().modifyTime);
    Job job(b.Build(mdftest::WorkedExampleOld()).file, mdftest::WorkedExampleOld());
    ASSERT_EQ(job.Apply(), kPatchOk);
    // Taken before the test reads NEW, since reading a file can change its access time.
    const auto times = TimesOf(job.neu);
    EXPECT_EQ(times.accessTime, GetParam().accessTime);
    EXPECT_EQ(times.modifyTime, GetParam().modifyTime);
}

// The times are signed 32-bit seconds: the table has the largest one, zero, and two negative ones,
// a day and a second before the epoch, which must not come out as large positive times.
INSTANTIATE_TEST_SUITE_P(Apply, NewTimes,
                         ::testing::Values(TimesCase{"Distinct", 1234567890, 987654321},
                                           TimesCase{"Epoch", 0, 0},
                                           TimesCase{"LastSigned32BitSecond", 0x7FFFFFFF, 1000000000},
                                           TimesCase{"Before1970", -86400, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- progress ---------------------------------------------------------------

// One CopyOld of one byte per operation.
Bytes CopyPatch(std::uint32_t operations) {
    PatchBuilder b(1);
    for (std::uint32_t i = 0; i < operations; ++i) b.CopyOld();
    // The patch fits just this OLD, so a caller has to give the job RandomBytes with the same
    // count and the same 1.
    return b.Build(RandomBytes(operations, 1)).file;
}

// A call comes before the first operation and then before every period-th one after it, so the
// expected count is operations divided by period, rounded up.
struct CadenceCase {
    const char* name;
    std::uint32_t operations;
    std::int16_t period;
    int expectedCalls;
};
void PrintTo(const CadenceCase& c, std::ostream* os) { *os << c.name; }

class Progress : public EngineTestP<CadenceCase> {};

TEST_P(Progress, CalledBeforeEveryPeriodthOperation) {
    const CadenceCase& c = GetParam();
    Job job(CopyPatch(c.operations), RandomBytes(c.operations, 1));
    // An empty NEW has checksum 0, which would count as already patched.
    if (c.operations == 0) {
        // With other bytes in NEW the build really runs, and the count of 0 comes from having no
        // operations and not from an early refusal.
        ASSERT_TRUE(WriteAll(job.neu, ToBytes("stale")));
    }
    StartCounting(CountCall, c.period);
    EXPECT_EQ(job.Apply(), kPatchOk);
    EXPECT_EQ(g_calls, c.expectedCalls);
    EXPECT_TRUE(g_busyInEveryCall);
}

// The counting object sees the same calls, numbered from 0, each told how
// many are due; once it is gone the engine has no callback (a sanitized
// build would catch a call into the object left behind).
TEST_P(Progress, ProgressCallsNumbersEachCallAndKnowsHowManyAreDue) {
    const CadenceCase& c = GetParam();
    Job job(CopyPatch(c.operations), RandomBytes(c.operations, 1));
    if (c.operations == 0) {
        ASSERT_TRUE(WriteAll(job.neu, ToBytes("stale")));
    }
    std::vector<std::uint32_t> calls, dues;
    {
        const ProgressCalls counted(c.operations, c.period, [&](std::uint32_t call, std::uint32_t due) {
            calls.push_back(call);
            dues.push_back(due);
        });
        EXPECT_EQ(job.Apply(), kPatchOk);
    }
    std::vector<std::uint32_t> numbers(static_cast<std::size_t>(c.expectedCalls));
    std::iota(numbers.begin(), numbers.end(), 0u);
    EXPECT_EQ(calls, numbers);
    EXPECT_EQ(dues, std::vector<std::uint32_t>(numbers.size(), static_cast<std::uint32_t>(c.expectedCalls)));
    EXPECT_EQ(ProgressCalls::CallsDue(c.operations, c.period), static_cast<std::uint32_t>(c.expectedCalls));

    ASSERT_TRUE(WriteAll(job.neu, ToBytes("stale")));
    EXPECT_EQ(job.Apply(), kPatchOk);
    EXPECT_EQ(calls.size(), numbers.size());
}

// Ten operations with period 3 give calls before the 1st, 4th, 7th and 10th, so 4; nine give 3,
// with no extra call at the end. A period above the count still gives the call before the first
// operation.
INSTANTIATE_TEST_SUITE_P(
    Apply, Progress,
    ::testing::Values(CadenceCase{"PeriodOne", 10, 1, 10}, CadenceCase{"PeriodThree", 10, 3, 4},
                      CadenceCase{"PeriodThreeExactMultiple", 9, 3, 3}, CadenceCase{"PeriodEqualsCount", 10, 10, 1},
                      CadenceCase{"PeriodAboveCount", 10, 11, 1}, CadenceCase{"LargestPeriod", 10, 32767, 1},
                      CadenceCase{"SingleOperation", 1, 1, 1}, CadenceCase{"NoOperations", 0, 1, 0},
                      // Below 1 the period is taken as 1 rather than dividing by it.
                      CadenceCase{"PeriodZero", 5, 0, 5}, CadenceCase{"NegativePeriod", 5, -3, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// Operations past newSize append nothing; the first one that wants a bit the
// stream does not hold ends the build, here the seventh.
TEST_F(Apply, BuildEndsWhenTheControlBitsRunOut) {
    Bytes patch = mdftest::WorkedExamplePatch();
    // Claims far more operations than the control stream holds; the stream and the data stay those
    // of the worked example.
    PutLE(patch, field::kOperationCount, 1000, 4);
    Job job(patch, mdftest::WorkedExampleOld());
    StartCounting(CountCall, 1);
    EXPECT_EQ(job.Apply(), kPatchOk);
    // The call comes before an operation's bits are read, so the seventh is counted although it is
    // the one that ends the build. NEW was complete after five, hence the result is still OK.
    EXPECT_EQ(g_calls, 7);
    EXPECT_EQ(ReadBytes(job.neu), mdftest::WorkedExampleNew());
}

// Installs itself again with another period while a build is running.
void ChangePeriodToFive() {
    ++g_calls;
    SetProgressCallback(ChangePeriodToFive, 5);
}

TEST_F(Apply, NewPeriodTakesEffectAtTheNextBuild) {
    Job job(CopyPatch(10), RandomBytes(10, 1));
    StartCounting(ChangePeriodToFive, 1);
    ASSERT_EQ(job.Apply(), kPatchOk);
    // The running build keeps the period of 1 it started with, although the very first call asked
    // for 5.
    EXPECT_EQ(g_calls, 10);
    // Reset by hand, because StartCounting would also set the period again and undo what the
    // callback did.
    g_calls = 0;
    // NEW is already right after the first build; left as it is, the second would report it as
    // already patched and make no calls.
    ASSERT_TRUE(WriteAll(job.neu, ToBytes("stale")));
    ASSERT_EQ(job.Apply(), kPatchOk);
    // Ten operations with period 5: calls before the 1st and the 6th.
    EXPECT_EQ(g_calls, 2);
}

// A callback with a context is handed it on every call; either kind of
// registration replaces the other.
void CountInContext(void* context) { ++*static_cast<int*>(context); }

TEST_F(Apply, ContextCallbackIsHandedItsContext) {
    Job job(CopyPatch(6), RandomBytes(6, 1));
    int counted = 0;
    StartCounting(CountCall, 1);
    SetProgressCallback(CountInContext, &counted, 2);
    ASSERT_EQ(job.Apply(), kPatchOk);
    EXPECT_EQ(counted, 3);
    EXPECT_EQ(g_calls, 0);

    SetProgressCallback(CountCall, 1);
    ASSERT_TRUE(WriteAll(job.neu, ToBytes("stale")));
    ASSERT_EQ(job.Apply(), kPatchOk);
    EXPECT_EQ(counted, 3);
    EXPECT_EQ(g_calls, 6);
}

// Hands over to CountCall during the build. Unlike the period, the callback is looked up again for
// each call.
void FirstThenCount() {
    ++g_firstCalls;
    SetProgressCallback(CountCall, 1);
}

TEST_F(Apply, NewCallbackTakesEffectWithTheNextCall) {
    Job job(CopyPatch(6), RandomBytes(6, 1));
    StartCounting(FirstThenCount, 1);
    ASSERT_EQ(job.Apply(), kPatchOk);
    EXPECT_EQ(g_firstCalls, 1);
    // Six operations: the first call went to FirstThenCount and the other five to CountCall.
    EXPECT_EQ(g_calls, 5);
}

// A second apply from inside the callback is refused and disturbs nothing.
const Job* g_inner;
std::vector<PatchResult> g_nestedResults;
std::vector<std::int16_t> g_nestedInfoResults;
// Works through g_inner because a callback takes no arguments, so g_inner must point to a living
// Job for as long as this is installed.
void NestedApply() {
    g_nestedResults.push_back(ApplyPatch(g_inner->patch.c_str(), g_inner->old.c_str(), g_inner->neu.c_str()));
    PatchInfo info;
    g_nestedInfoResults.push_back(ReadPatchInfo(g_inner->patch.c_str(), &info));
}

TEST_F(Apply, NestedApplyIsRefusedAndTheBuildGoesOn) {
    Job outer(WorkedExampleBytes(), mdftest::WorkedExampleOld());
    Job inner(CopyPatch(3), RandomBytes(3, 1));
    // Taken before the refused calls, so that comparing it afterwards shows they created and
    // removed no file in the inner folder.
    const auto innerListing = inner.dir.Listing();
    g_inner = &inner;
    // Globals outlive a test, so results of an earlier run in the same process would spoil the
    // counts below.
    g_nestedResults.clear();
    g_nestedInfoResults.clear();
    SetProgressCallback(NestedApply, 1);

    EXPECT_EQ(outer.Apply(), kPatchOk);
    EXPECT_EQ(ReadBytes(outer.neu), mdftest::WorkedExampleNew());
    // One refusal for each of the five operations of the outer patch, and the outer build above
    // still ends with the right NEW.
    EXPECT_EQ(g_nestedResults, std::vector<PatchResult>(5, kPatchBusy));
    // The information reader shares nothing with a build.
    EXPECT_EQ(g_nestedInfoResults, std::vector<std::int16_t>(5, kInfoRead));
    EXPECT_EQ(inner.dir.Listing(), innerListing);

    // Idle again: the refused patch now applies.
    SetProgressCallback(nullptr, 100);
    // The callback had to be taken out first, or it would have started nested applies during this
    // build too.
    EXPECT_EQ(inner.Apply(), kPatchOk);
}

struct TextCase {
    PatchResult result;
    const char* text;
};

// These cases have no name, so a failure is labelled with the result number.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.result; }

class ResultText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ResultText, IsTheFixedText) { EXPECT_STREQ(PatchResultText(GetParam().result), GetParam().text); }

// Covers -1 to 12 and the values just outside, 13 and -2. Within that range 5 has no text of its
// own and gets the fallback as well.
INSTANTIATE_TEST_SUITE_P(
    Apply, ResultText,
    ::testing::Values(TextCase{-1, "Can't run more than one patch in the same time!"}, TextCase{0, "OK!"},
                      TextCase{1, "Out of memory!"}, TextCase{2, "Can't open MDF file!"},
                      TextCase{3, "Invalid MDF file!"}, TextCase{4, "MDF file version mismatch!"},
                      TextCase{6, "Incorrect OLD file!"}, TextCase{7, "Can't open OLD file!"},
                      TextCase{8, "Can't create NEW file!"}, TextCase{9, "General failure: NEW file corrupted!"},
                      TextCase{10, "OLD and NEW can't be the same file!"},
                      TextCase{11, "NEW file was already patched!"}, TextCase{12, "Wrong password!"},
                      TextCase{5, "Unknown result!"}, TextCase{13, "Unknown result!"},
                      TextCase{-2, "Unknown result!"}));

}  // namespace
