// make, then the engine applies the patch: NEW must come out exactly, and the
// patch must be as small as the edit allows.
#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "maker_internal.h"
#include "maker_test_util.h"
#include "mdf_format.h"

namespace engine = tavisto::engine;
namespace mdf = tavisto::mdf;

namespace {

using namespace makertest;
using tavisto::maker::MakePatch;
using tavisto::maker::MadePatch;
using tavisto::maker::PatchFields;

constexpr std::size_t kBase = 200 * 1024;

Bytes Base() { return RandomBytes(kBase, 1); }

Bytes ScatteredEdits(Bytes b, std::size_t every) {
    for (std::size_t i = 17; i < b.size(); i += every) b[i] = static_cast<std::uint8_t>(b[i] ^ 0x5A);
    return b;
}

struct Case {
    const char* name;
    std::function<Bytes()> old;
    std::function<Bytes()> neu;
    unsigned blockSize;  // 0: chosen by the maker
    // Largest acceptable patch for this NEW: what a good choice costs.
    std::function<std::size_t(const MadePatch&, const Bytes& neu)> bound;
};

std::size_t Ideal(const MadePatch& r, const Bytes& neu) { return AllCopyPatchSize(neu.size(), r.stats.blockSize); }

// The engine applies PATCH to OLD and gives NEW.
void ExpectEngineGivesNew(const Bytes& patch, const Bytes& old, const Bytes& neu) {
    TempFolder dir;
    engine::PatchResult result;
    const Bytes built = ApplyWithEngine(dir, patch, old, &result);
    EXPECT_EQ(result, engine::kPatchOk) << engine::PatchResultText(result);
    EXPECT_TRUE(built == neu) << "built " << built.size() << " bytes, NEW has " << neu.size();
}

// Bits of one PatchOld block per block, one byte per edit, and two control
// bits for every block.
std::size_t WithEdits(const MadePatch& r, const Bytes& neu, std::size_t edits) {
    return Ideal(r, neu) + edits * (1 + (r.stats.blockSize + 7) / 8);
}

// A jump or two and a few literal blocks around each edit point.
std::size_t Realigned(const MadePatch& r, const Bytes& neu, std::size_t edited, std::size_t points) {
    return Ideal(r, neu) + edited + points * (2 * r.stats.blockSize + 8);
}

using ProgressCalls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Progress never falls, keeps its total, and ends there.
void ExpectRisesToItsTotal(const ProgressCalls& calls) {
    ASSERT_FALSE(calls.empty());
    for (std::size_t k = 1; k < calls.size(); ++k) {
        EXPECT_GE(calls[k].first, calls[k - 1].first) << "call " << k;
        EXPECT_EQ(calls[k].second, calls[0].second) << "call " << k;
    }
    EXPECT_EQ(calls.back().first, calls.back().second);
}

const Case kCases[] = {
    {"Identical", Base, Base, 0, Ideal},
    {"EmptyOld", [] { return Bytes{}; }, [] { return RandomBytes(5000, 2); }, 0,
     [](const MadePatch& r, const Bytes& n) { return Ideal(r, n) + n.size(); }},
    {"EmptyNew", Base, [] { return Bytes{}; }, 0, [](const MadePatch&, const Bytes&) { return std::size_t{128}; }},
    {"BothEmpty", [] { return Bytes{}; }, [] { return Bytes{}; }, 0,
     [](const MadePatch&, const Bytes&) { return std::size_t{128}; }},
    {"NewShorter", Base, [] { return Slice(Base(), 0, kBase - 7777); }, 0, Ideal},
    {"NewLonger", Base, [] { return Concat({Base(), RandomBytes(3000, 3)}); }, 0,
     [](const MadePatch& r, const Bytes& n) { return Ideal(r, n) + 3000 + r.stats.blockSize; }},
    {"ScatteredEdits", Base, [] { return ScatteredEdits(Base(), 997); }, 0,
     [](const MadePatch& r, const Bytes& n) { return WithEdits(r, n, kBase / 997 + 1); }},
    {"InsertionInTheMiddle", Base,
     [] { return Concat({Slice(Base(), 0, 100001), RandomBytes(37, 4), Slice(Base(), 100001, kBase - 100001)}); }, 0,
     [](const MadePatch& r, const Bytes& n) { return Realigned(r, n, 37, 1); }},
    {"DeletionInTheMiddle", Base, [] { return Concat({Slice(Base(), 0, 90001), Slice(Base(), 90054, kBase - 90054)}); },
     0, [](const MadePatch& r, const Bytes& n) { return Realigned(r, n, 0, 1); }},
    {"BlockSize1", Base, [] { return ScatteredEdits(Base(), 4001); }, 1,
     [](const MadePatch& r, const Bytes& n) { return Ideal(r, n) + 2 * (kBase / 4001 + 1); }},
    {"BlockSize256", Base, [] { return ScatteredEdits(Base(), 4001); }, 256,
     [](const MadePatch& r, const Bytes& n) { return WithEdits(r, n, kBase / 4001 + 1); }},
    {"NewSizeNotAMultiple", Base, [] { return ScatteredEdits(Slice(Base(), 0, 10007), 501); }, 7,
     [](const MadePatch& r, const Bytes& n) { return WithEdits(r, n, 10007 / 501 + 1); }},
    {"ShiftedByLessThanABlock", Base, [] { return Concat({Bytes{1, 2, 3}, Base()}); }, 64,
     [](const MadePatch& r, const Bytes& n) { return Realigned(r, n, 3, 1); }},
    // Half of NEW is new, half is OLD's second half: the encoder must find it.
    {"MovedBlocks", Base, [] { return Concat({Slice(Base(), kBase / 2, kBase / 2), RandomBytes(kBase / 2, 5)}); },
     0, [](const MadePatch& r, const Bytes& n) { return Realigned(r, n, kBase / 2, 2); }},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, EngineRebuildsNewFromASmallPatch) {
    const Case& c = GetParam();
    const Bytes old = c.old(), neu = c.neu();
    const MadePatch r = MakePatch(old, neu, PatchFields{}, c.blockSize);
    ASSERT_TRUE(r.ok) << r.error;
    if (c.blockSize != 0) {
        EXPECT_EQ(r.stats.blockSize, c.blockSize);
    }
    EXPECT_LE(r.patch.size(), c.bound(r, neu)) << "block size " << r.stats.blockSize;

    // The header describes NEW as the engine and the installer need it.
    mdf::MdfHeader h;
    std::memcpy(&h, r.patch.data(), sizeof h);
    const std::uint32_t ops = h.operationCount, blockSize = h.blockSize, password = h.passwordHash;
    const std::uint64_t dataOffset = h.dataOffset, controlEnd = mdf::ControlOffset(h) + h.controlLength;
    EXPECT_EQ(ops, (neu.size() + blockSize - 1) / blockSize);
    EXPECT_EQ(password, 0u);
    EXPECT_EQ(dataOffset, controlEnd);

    ExpectEngineGivesNew(r.patch, old, neu);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RoundTripChoices, EditsUsePatchOldAndShiftsUseSeekOld) {
    const Bytes old = Base();
    const MadePatch edits = MakePatch(old, ScatteredEdits(old, 997), PatchFields{}, 32);
    ASSERT_TRUE(edits.ok);
    EXPECT_GT(edits.stats.patchOld, 0u);
    EXPECT_EQ(edits.stats.seekOld, 0u);
    EXPECT_EQ(edits.stats.copyLiteral, 0u);

    const Bytes inserted = Concat({Slice(old, 0, 5000), RandomBytes(11, 6), Slice(old, 5000, kBase - 5000)});
    const MadePatch shift = MakePatch(old, inserted, PatchFields{}, 32);
    ASSERT_TRUE(shift.ok);
    EXPECT_GE(shift.stats.seekOld, 1u);
    EXPECT_LE(shift.stats.copyLiteral, 2u);
}

TEST(RoundTripChoices, IdenticalFilesOfOneMebibyteCostTwoBitsPerBlock) {
    const Bytes data = RandomBytes(1 << 20, 7);
    const MadePatch r = MakePatch(data, data, PatchFields{});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.stats.blockSize, 256u);
    EXPECT_EQ(r.patch.size(), AllCopyPatchSize(data.size(), 256));
}

TEST(RoundTripChoices, SameInputsGiveTheSameBytes) {
    const Bytes old = Base();
    const Bytes neu = Concat({Slice(old, 1000, 50000), ScatteredEdits(Slice(old, 70000, 100000), 300)});
    const MadePatch a = MakePatch(old, neu, PatchFields{});
    const MadePatch b = MakePatch(old, neu, PatchFields{});
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_TRUE(a.patch == b.patch);
}

TEST(RoundTripChoices, ProgressRisesToItsTotal) {
    const Bytes old = RandomBytes(3 << 20, 9);
    const Bytes neu = ScatteredEdits(old, 5000);
    ProgressCalls calls;
    const MadePatch r = MakePatch(old, neu, PatchFields{}, 0, [&](std::uint64_t done, std::uint64_t total) {
        calls.emplace_back(done, total);
    });
    ASSERT_TRUE(r.ok);
    ASSERT_GT(calls.size(), 2u);
    ExpectRisesToItsTotal(calls);
}

// OLD above 16 MiB is reachable only by continuing from below the line.
TEST(RoundTripChoices, ContentMovedAcrossTheSixteenMebibyteLine) {
    constexpr std::size_t kLine = mdf::kSeekLimit;
    constexpr std::size_t kTail = 192 * 1024;
    const Bytes old = RandomBytes(kLine + kTail, 8);
    struct Moved {
        const char* what;
        Bytes neu;
        std::size_t bound;  // beyond the all-copy size
    };
    const Moved moves[] = {
        // From above the line to the front: only literals can give it.
        {"above the line to the front", Concat({Slice(old, kLine + 4096, 65536), Slice(old, 0, kLine)}), 65536 + 1024},
        // A run that starts below the line and ends above it, moved to the front.
        {"across the line to the front", Concat({Slice(old, kLine - 65536, 131072), Slice(old, 0, 65536)}), 64},
        // OLD's front moved behind its end: NEW continues past the line.
        {"front moved to the end", Concat({Slice(old, 65536, old.size() - 65536), Slice(old, 0, 65536)}), 64},
    };
    for (const Moved& m : moves) {
        SCOPED_TRACE(m.what);
        const MadePatch r = MakePatch(old, m.neu, PatchFields{}, 256);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_LE(r.patch.size(), AllCopyPatchSize(m.neu.size(), 256) + m.bound);
        ExpectEngineGivesNew(r.patch, old, m.neu);
    }
}

// Runs copied from all over a 16 MiB OLD, at odd offsets, are each found
// with one jump, for the small blocks' index and the large blocks' alike.
TEST(RoundTripChoices, RunsFromAllOverALargeOldCostAJumpEach) {
    constexpr std::size_t kRun = 16 * 1024;
    const Bytes old = RandomBytes(mdf::kSeekLimit, 12);
    const std::size_t from[] = {mdf::kSeekLimit - kRun - 3, 123, 11 * 1024 * 1024 + 7, 5 * 1024 * 1024 + 1};
    Bytes neu;
    for (std::size_t at : from) neu = Concat({neu, Slice(old, at, kRun)});
    for (unsigned blockSize : {8u, 256u}) {
        SCOPED_TRACE(blockSize);
        const MadePatch r = MakePatch(old, neu, PatchFields{}, blockSize);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.stats.seekOld, std::size(from));
        EXPECT_EQ(r.stats.copyLiteral + r.stats.patchOld, 0u);
        EXPECT_LE(r.patch.size(), AllCopyPatchSize(neu.size(), blockSize) + 3 * std::size(from) + 1);
    }
}

}  // namespace

namespace {

// Past the jump limit a deletion leaves OLD's position behind for good, until
// an insertion of the same length brings NEW back in step: the encoder must
// still hold that position there, not code the rest as literals.
TEST(RoundTripPastTheJumpLimit, ADeletionThenAnInsertionFindOldInStepAgain) {
    constexpr std::size_t kLine = mdf::kSeekLimit;
    constexpr std::size_t kAt = kLine + 32 * 1024, kGap = 4096, kMoved = 64 * 1024;
    const Bytes old = RandomBytes(kLine + 256 * 1024, 11);
    const Bytes neu = Concat({Slice(old, 0, kAt), Slice(old, kAt + kGap, kMoved), RandomBytes(kGap, 12),
                              Slice(old, kAt + kGap + kMoved, old.size() - (kAt + kGap + kMoved))});
    const MadePatch r = MakePatch(old, neu, PatchFields{}, 256);
    ASSERT_TRUE(r.ok) << r.error;
    // The stretch between the two edits as PatchOld (9 bits a byte), the rest copied.
    EXPECT_LE(r.patch.size(), AllCopyPatchSize(neu.size(), 256) + (kMoved + kGap) * 9 / 8 + 1024);
    ExpectEngineGivesNew(r.patch, old, neu);
}

// Past the jump limit the shift that comes back need not be the farthest
// one: here OLD is in step at -4 KiB where NEW crosses the line, at 0 after
// an insertion, at -4 KiB again after a deletion, and at 0 after a second
// insertion. Only an OLD position held at 0 through the second stretch finds
// the rest in step; the farthest one was left at -4 KiB.
TEST(RoundTripPastTheJumpLimit, TheShiftThatComesBackIsStillHeld) {
    constexpr std::size_t kLine = mdf::kSeekLimit, kGap = 4096, K = 1024;
    const Bytes old = RandomBytes(kLine + 1024 * K, 13);
    const Bytes neu = Concat({Slice(old, 0, kLine - 64 * K),                                // in step
                              Slice(old, kLine - 64 * K + kGap, 128 * K - kGap),           // -4 KiB, across the line
                              RandomBytes(kGap, 14), Slice(old, kLine + 64 * K, 256 * K),  // 0
                              Slice(old, kLine + 320 * K + kGap, 128 * K - kGap),          // -4 KiB
                              RandomBytes(kGap, 15),
                              Slice(old, kLine + 448 * K, old.size() - (kLine + 448 * K))});  // 0 to the end
    const MadePatch r = MakePatch(old, neu, PatchFields{}, 256);
    ASSERT_TRUE(r.ok) << r.error;
    // Two insertions as literals and the second -4 KiB stretch held at 9 bits a byte.
    EXPECT_LE(r.patch.size(), AllCopyPatchSize(neu.size(), 256) + 2 * kGap + 128 * K * 9 / 8 + 4096);
    ExpectEngineGivesNew(r.patch, old, neu);
}

// Past the jump limit samples alone can't tell which block size keeps OLD in
// step: OLD's first MiB moved behind its end is copied in step by any size,
// so the largest wins, as it does below the line. Slices past the line that
// start where OLD lies at the same offset see only literals.
TEST(RoundTripBlockSize, PastTheJumpLimitTheWholePatchIsEstimated) {
    constexpr std::size_t kMoved = 1024 * 1024;
    const Bytes old = RandomBytes(mdf::kSeekLimit + 4 * kMoved, 22);
    const Bytes neu = Concat({Slice(old, kMoved, old.size() - kMoved), Slice(old, 0, kMoved)});
    const MadePatch chosen = MakePatch(old, neu, PatchFields{});
    ASSERT_TRUE(chosen.ok) << chosen.error;
    const MadePatch largest = MakePatch(old, neu, PatchFields{}, 256);
    ASSERT_TRUE(largest.ok) << largest.error;
    EXPECT_LE(chosen.patch.size(), largest.patch.size() + largest.patch.size() / 20) << "chose " << chosen.stats.blockSize;
    ExpectEngineGivesNew(chosen.patch, old, neu);
}

// Where large blocks win by far (OLD's halves swapped), the small sizes are
// ruled out by their control codes alone, untried and without their index:
// the choice and the patch are those of the largest size, byte for byte.
TEST(RoundTripBlockSize, SmallSizesRuledOutLeaveTheChoiceOfTheLargest) {
    const Bytes old = RandomBytes(2u << 20, 23);
    const Bytes neu = Concat({Slice(old, 1u << 20, 1u << 20), Slice(old, 0, 1u << 20)});
    const MadePatch chosen = MakePatch(old, neu, PatchFields{});
    ASSERT_TRUE(chosen.ok) << chosen.error;
    const MadePatch largest = MakePatch(old, neu, PatchFields{}, 256);
    ASSERT_TRUE(largest.ok) << largest.error;
    EXPECT_EQ(chosen.stats.blockSize, 256u);
    EXPECT_TRUE(chosen.patch == largest.patch);
}

// The chosen block size gives a patch within 3 % of the best fixed size, on
// edits that favour small blocks, large ones, and between.
TEST(RoundTripBlockSize, TheChosenSizeIsWithinThreePercentOfTheBestFixedOne) {
    constexpr std::size_t kSize = 320 * 1024;  // large enough to be sampled
    const Bytes old = RandomBytes(kSize, 21);
    struct Edit {
        const char* what;
        Bytes neu;
    };
    const Edit edits[] = {
        {"a byte in every 23", ScatteredEdits(old, 23)},
        {"a byte in every 301", ScatteredEdits(old, 301)},
        {"identical", old},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        const MadePatch chosen = MakePatch(old, e.neu, PatchFields{});
        ASSERT_TRUE(chosen.ok) << chosen.error;
        std::size_t best = SIZE_MAX;
        for (unsigned b : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 12u, 14u, 16u, 24u, 32u, 64u, 128u, 256u})
            best = std::min(best, MakePatch(old, e.neu, PatchFields{}, b).patch.size());
        EXPECT_LE(chosen.patch.size(), best + best * 3 / 100) << "chose " << chosen.stats.blockSize;
    }
}

}  // namespace

namespace {

// A NEW of many small blocks is encoded in segments on several threads: the
// patch still rebuilds NEW exactly, costs about what one pass would, and the
// progress it reports never falls and ends at its total.
TEST(RoundTripInSegments, JoinedSegmentsRebuildNewAndReportProgressInOrder) {
    const Bytes old = RandomBytes(1u << 20, 31);
    // Scattered edits, and OLD's second half moved to the front, so that
    // segments start both in step and out of it.
    const Bytes neu = ScatteredEdits(Concat({Slice(old, old.size() / 2, old.size() / 2), Slice(old, 0, old.size() / 2)}), 613);
    ProgressCalls calls;
    const tavisto::maker::MakeProgress record = [&calls](std::uint64_t done, std::uint64_t total) {
        calls.emplace_back(done, total);
    };
    for (const unsigned blockSize : {4u, 0u}) {
        SCOPED_TRACE(blockSize);
        calls.clear();
        const MadePatch r = MakePatch(old, neu, PatchFields{}, blockSize, record);
        ASSERT_TRUE(r.ok) << r.error;
        if (blockSize != 0) {
            EXPECT_LE(r.patch.size(), AllCopyPatchSize(neu.size(), blockSize) + (neu.size() / 613 + 1) * 2 + 4096);
        }
        ExpectEngineGivesNew(r.patch, old, neu);

        ExpectRisesToItsTotal(calls);
    }
}

// Plans of many operations are written in parts side by side, each part's
// bits in place from where the part before ends, mostly inside a byte they
// share, and a PatchOld's bits eight bytes at a time with the rest one by
// one: the engine still rebuilds NEW from the joined file.
TEST(RoundTripInParts, PartsMeetInsideTheBytesTheyShare) {
    for (const unsigned blockSize : {1u, 13u}) {
        SCOPED_TRACE(blockSize);
        const std::size_t size = (std::size_t{1} << 18) * blockSize + 5;  // the last block short
        const Bytes old = RandomBytes(size, 41);
        Bytes neu = ScatteredEdits(old, 211);
        neu[size - 2] ^= 1;
        const MadePatch r = MakePatch(old, neu, PatchFields{}, blockSize);
        ASSERT_TRUE(r.ok) << r.error;
        if (blockSize > 1) {
            EXPECT_GT(r.stats.patchOld, 0u);
        }
        ExpectEngineGivesNew(r.patch, old, neu);
    }
}

}  // namespace

namespace {

namespace detail = tavisto::maker::detail;

void ExpectSamePlan(const detail::Plan& a, const detail::Plan& b) {
    EXPECT_EQ(a.blockSize, b.blockSize);
    EXPECT_EQ(a.costBits, b.costBits);
    EXPECT_TRUE(a.codes == b.codes);
    EXPECT_TRUE(a.seekTargets == b.seekTargets);
}

// The choice's shortcuts leave its plan as it is, byte for byte, and its
// progress in order. The final encode (and the neighbours' trials) begun
// beside the last trials is taken where the large sizes' best is chosen
// (OLD's front moved to its end, or its halves swapped), dropped where a
// neighbour (edits 500 bytes apart) or a small size wins; on each some
// trials are cut short, past the jump limit and below it.
TEST(ChoosePlanShortcuts, LeaveThePlanAsItIs) {
    constexpr std::size_t kMoved = 1024 * 1024;
    const Bytes large = RandomBytes(mdf::kSeekLimit + kMoved, 41);
    const Bytes small = RandomBytes(2 * kMoved, 42);
    struct Pair {
        const char* what;
        const Bytes& old;
        Bytes neu;
        bool ahead;  // the plan is the one begun ahead
    };
    const Pair pairs[] = {
        {"front moved to the end", large, Concat({Slice(large, kMoved, large.size() - kMoved), Slice(large, 0, kMoved)}),
         true},
        {"a byte in every 500", large, ScatteredEdits(large, 500), false},
        {"a byte in every 23", large, ScatteredEdits(large, 23), false},
        {"halves swapped below the limit", small, Concat({Slice(small, kMoved, kMoved), Slice(small, 0, kMoved)}), true},
    };
    const std::vector<unsigned> sizes(std::begin(tavisto::maker::kBlockSizeCandidates),
                                      std::end(tavisto::maker::kBlockSizeCandidates));
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.what);
        detail::ChoiceLog log;
        ProgressCalls calls;
        const detail::Plan fast = detail::ChoosePlan(
            p.old, p.neu, sizes, [&calls](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); },
            {}, &log);
        ExpectRisesToItsTotal(calls);
        const detail::Plan plain =
            detail::ChoosePlan(p.old, p.neu, sizes, {}, detail::ChoiceOptions{.workAhead = false, .cutTrials = false});
        ExpectSamePlan(fast, plain);
        EXPECT_GT(log.trialsCut, 0u);
        // With one core nothing is begun beside the trials.
        if (std::thread::hardware_concurrency() > 1) {
            EXPECT_EQ(log.encodedAhead, p.ahead) << "chose " << fast.blockSize;
        }
    }
}

}  // namespace
