// The encoder: chooses one operation per NEW block by cost in bits.
//
// A block can come from OLD at the running position (CopyOld exactly,
// PatchOld with some bytes replaced), from a jump (SeekOld, exact only), or
// from literals. Each choice decides where OLD continues for the next blocks,
// so the choice is a shortest path over (block, OLD position after it). The
// positions followed per block are the continuations of the cheapest few
// positions of the previous block, and the exact matches of the block that a
// hash index of OLD finds; bounding both keeps time and memory linear.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "byte_order.h"
#include "mdf_format.h"
#include "maker_internal.h"
#include "runtime/runtime.h"

namespace tavisto::maker::detail {

namespace {

// Costs in bits.
constexpr std::uint64_t kCodeBits = 2;
constexpr std::uint64_t kSeekBits = kCodeBits + 24;

// Positions followed per block boundary (those within a margin of the
// cheapest, see EncodeWith).
constexpr std::size_t kMaxStates = 8;
// ... and one more past the jump limit; there up to kFarStates of them are
// the OLD positions farthest ahead (see EncodeFrom).
constexpr std::size_t kTraceWidth = kMaxStates + 1;
constexpr std::size_t kFarStates = 3;
// Jump targets taken per block, and how far a bucket of the index is walked.
constexpr std::size_t kMaxSeekCandidates = 4;
constexpr std::size_t kMaxSeekMatches = 32;
constexpr std::size_t kBucketScanLimit = 48;
constexpr unsigned kMaxProbes = 4;
// Jumps are looked for when more than 1 / kLookupDiffRatio of the bytes of
// the best continuation differ.
constexpr unsigned kLookupDiffRatio = 4;

// Bytes that differ between a and b, n bytes each.
unsigned CountDiff(const std::uint8_t* a, const std::uint8_t* b, unsigned n) {
    unsigned d = 0;
    unsigned i = 0;
#if defined(__SSE2__)
    // 16 bytes a step: each byte lane counts its equal bytes (a compare
    // gives -1 where equal), up to 255 steps before the lanes are summed.
    while (i + 16 <= n) {
        const unsigned from = i;
        __m128i equal = _mm_setzero_si128();
        for (unsigned steps = 0; i + 16 <= n && steps < 255; i += 16, ++steps) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            equal = _mm_sub_epi8(equal, _mm_cmpeq_epi8(x, y));
        }
        const __m128i sums = _mm_sad_epu8(equal, _mm_setzero_si128());  // two 16-bit sums
        const auto same = static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        d += (i - from) - same;
    }
#endif
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        const std::uint64_t v = x ^ y;
        const std::uint64_t marks = NonZeroByteMarks(v) >> 7;
        d += static_cast<unsigned>((marks * 0x0101010101010101ull) >> 56);  // sum of the bytes
    }
    for (; i < n; ++i) d += a[i] != b[i];
    return d;
}

bool Equal(const std::uint8_t* a, const std::uint8_t* b, unsigned n) {
    unsigned i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool ConstantWindow(const std::uint8_t* p, unsigned n) {
    for (unsigned i = 1; i < n; ++i)
        if (p[i] != p[0]) return false;
    return true;
}

// A window of up to 16 bytes, as its first 8 and the rest, mixed by two
// multiplications; the top bits, which pick the bucket, depend on every byte.
// Its bytes are read as little-endian numbers whatever the machine's order,
// so the index and with it the patch are the same everywhere.
inline std::uint64_t Mix(std::uint64_t first, std::uint64_t rest) {
    return first * 0x9E3779B97F4A7C15ull ^ rest * 0xC2B2AE3D27D4EB4Full;
}

template <unsigned n>
inline std::uint64_t MixWindow(const std::uint8_t* p) {
    static_assert(n <= 16);
    return Mix(le::Load(p, n < 8 ? n : 8), n > 8 ? le::Load(p + 8, n - 8) : 0);
}

inline std::uint64_t WindowHash(const std::uint8_t* p, unsigned n) {
    // The index's two widths, with their loads unrolled.
    if (n == 6) return MixWindow<6>(p);
    if (n == 12) return MixWindow<12>(p);
    return Mix(le::Load(p, n < 8 ? n : 8), n > 8 ? le::Load(p + 8, n - 8) : 0);
}

struct Node {
    std::uint64_t cost;
    std::uint64_t pos;    // OLD position after the block
    std::uint32_t seek;   // SeekOld target
    std::uint8_t prev;    // index of the state it continues
    std::uint8_t op;
    std::uint64_t mark = 0;  // the path's cost at the trial's mark block (see EncodeWith)
};

// Where the index samples OLD and how wide its windows are. A block of at
// least step + window - 1 bytes holds, at one of `step` probe offsets, a
// window that starts at a sampled position of any exact match.
struct IndexShape {
    static constexpr unsigned kMaxStep = 4;
    unsigned step;
    unsigned window;
    bool operator==(const IndexShape&) const = default;
};

// Blocks below 16 bytes find their jumps by 6-byte windows at every second
// position: executables have many short matches between changed addresses.
// A block shorter than step + window - 1 is probed with the NEW bytes after
// it, so the jumps it finds start a match at least that long.
constexpr IndexShape ShapeFor(unsigned blockSize) {
    if (blockSize >= 16) return {4, 12};
    return {2, 6};
}
static_assert(ShapeFor(16).step <= IndexShape::kMaxStep && ShapeFor(8).step <= IndexShape::kMaxStep);

// Hash index of the windows of OLD at every step-th position that a
// jump (plus a probe offset inside a block) can reach. Windows inside runs of
// one byte are left out after the first, so runs do not flood the buckets.
class OldIndex {
public:
    // Building is split into this many parts from this many slots on.
    static constexpr std::size_t kParts = 8;
    static constexpr std::uint32_t kSlotsPerPart = 1u << 16;
    // Buckets are placed in at least 2^kMinGroupBits groups of neighbours.
    static constexpr unsigned kMinGroupBits = 10;
    // A position takes the low bits of its entry; the bits above it hold a
    // fingerprint of its window's hash, so that a lookup passes over most
    // windows that only share the bucket without reading OLD.
    static constexpr unsigned kPositionBits = 25;
    static constexpr std::uint32_t kPositionMask = (1u << kPositionBits) - 1;
    static_assert(mdf::kSeekLimit + mdf::kMaxBlockSize + IndexShape::kMaxStep <= kPositionMask);

    // The positions of each bucket lie together, in the order of OLD, and a
    // bucket is walked from its last position back (the latest first).
    // Built as a sort that stays in the caches: the slots are first spread
    // into groups of neighbouring buckets, then each group is ordered by
    // bucket in place. Threads own ranges of slots, then whole groups, so no
    // two write one cache line, and the result is the same for any number.
    OldIndex(ByteView old, IndexShape shape) : old_(old), shape_(shape) {
        const unsigned w = shape.window;
        const unsigned step = shape.step;
        if (old.size() < w) return;
        const std::uint64_t windows = old.size() - w + 1;
        const std::uint64_t limit = std::min<std::uint64_t>(windows, mdf::kSeekLimit + mdf::kMaxBlockSize);
        const auto slots = static_cast<std::uint32_t>((limit + step - 1) / step);
        bits_ = 10;
        while (bits_ < 23 && (std::uint64_t{1} << bits_) < slots) ++bits_;
        // A spread entry holds the slot and the bucket's place in its group,
        // and in the bits left, the fingerprint.
        const unsigned slotBits = static_cast<unsigned>(std::bit_width(slots - 1u));
        const unsigned groupBits = std::clamp(bits_ + slotBits, 32u + kMinGroupBits, 32u + bits_) - 32u;
        const unsigned inGroup = bits_ - groupBits;
        const std::size_t groups = std::size_t{1} << groupBits;

        const std::size_t parts = slots < kSlotsPerPart ? 1 : kParts;
        auto partFrom = [&](std::size_t t) { return static_cast<std::uint32_t>(std::uint64_t{slots} * t / parts); };
        // The slot is held as the distance from its part's first, which
        // leaves a few bits for the fingerprint.
        const auto relBits = static_cast<unsigned>(std::bit_width((slots + parts - 1) / parts - 1));
        const std::uint32_t relMask = static_cast<std::uint32_t>((std::uint64_t{1} << relBits) - 1);
        const std::uint32_t lowMask = (1u << inGroup) - 1;
        fingerprintBits_ = std::min(32 - kPositionBits, 32 - inGroup - relBits);
        const std::uint8_t* p = old.data();
        // The slots of a part that are indexed, with their hashes.
        auto eachSlot = [&](std::size_t t, auto take) {
            const std::uint32_t from = partFrom(t), to = partFrom(t + 1);
            for (std::uint32_t slot = from; slot < to; ++slot) {
                const std::size_t h = std::size_t{slot} * step;
                if (h >= step && ConstantWindow(p + h - step, w + step)) continue;  // inside a run
                take(slot - from, WindowHash(p + h, w));
            }
        };
        std::vector<std::uint32_t> cursors(parts * groups, 0);  // by part, then group
        RunEach(parts, [&](std::size_t t) {
            std::uint32_t* count = cursors.data() + t * groups;
            eachSlot(t, [&](std::uint32_t, std::uint64_t h) { ++count[Bucket(h) >> inGroup]; });
        });
        // Group by group, part by part: every group's slots in OLD's order.
        std::vector<std::uint32_t> groupStart(groups + 1, 0);
        std::uint32_t at = 0;
        for (std::size_t g = 0; g < groups; ++g) {
            groupStart[g] = at;
            for (std::size_t t = 0; t < parts; ++t) {
                const std::uint32_t count = cursors[t * groups + g];
                cursors[t * groups + g] = at;
                at += count;
            }
        }
        groupStart[groups] = at;
        positions_ = std::make_unique_for_overwrite<std::uint32_t[]>(at);
        runtime::PreferLargePages(positions_.get(), std::size_t{at} * sizeof(std::uint32_t));
        RunEach(parts, [&](std::size_t t) {
            std::uint32_t* cursor = cursors.data() + t * groups;
            eachSlot(t, [&](std::uint32_t rel, std::uint64_t h) {
                const auto b = static_cast<std::uint32_t>(Bucket(h));
                positions_[cursor[b >> inGroup]++] = (Fingerprint(h) << inGroup | (b & lowMask)) << relBits | rel;
            });
        });
        ends_ = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t{1} << bits_);
        runtime::PreferLargePages(ends_.get(), (std::size_t{1} << bits_) * sizeof(std::uint32_t));
        RunEach(groups, [&](std::size_t g) {
            std::uint32_t* cursor = ends_.get() + (g << inGroup);
            const std::size_t width = std::size_t{1} << inGroup;
            std::fill_n(cursor, width, 0u);
            const std::vector<std::uint32_t> spread(positions_.get() + groupStart[g], positions_.get() + groupStart[g + 1]);
            for (std::uint32_t e : spread) ++cursor[(e >> relBits) & lowMask];
            // Counts become starts, and as the positions go in, ends.
            std::uint32_t start = groupStart[g];
            for (std::size_t k = 0; k < width; ++k) {
                const std::uint32_t count = cursor[k];
                cursor[k] = start;
                start += count;
            }
            // The group's entries lie part by part (the second pass left
            // each part's cursor at its end).
            std::size_t k = 0;
            for (std::size_t t = 0; t < parts; ++t) {
                const std::size_t end = cursors[t * groups + g] - groupStart[g];
                const std::uint32_t from = partFrom(t);
                for (; k < end; ++k) {
                    const std::uint32_t e = spread[k];
                    const std::uint32_t position = (from + (e & relMask)) * step;
                    const std::uint32_t print = e >> (relBits + inGroup);
                    positions_[cursor[(e >> relBits) & lowMask]++] = print << kPositionBits | position;
                }
            }
        });
    }

    IndexShape shape() const { return shape_; }

    // A lookup reads three things that miss the caches, each found from the
    // one before: a bucket's end, its positions, OLD's bytes at them. They
    // are asked for a stage a block, the stages of later blocks beside each
    // other, so that a lookup finds them in the caches: stage 0 asks for
    // the bucket ends of this block's first windows, stage 1 reads them and
    // asks for the latest positions, stage 2 reads those and asks for OLD's
    // bytes at them.
    static constexpr unsigned kPrefetchStages = 3;
    static constexpr std::size_t kPrefetchPositions = 8;
    void Prefetch(const std::uint8_t* block, std::uint64_t available, unsigned stage) const {
        const unsigned w = shape_.window;
        const unsigned step = shape_.step;
        if (ends_ == nullptr || available < w + step - 1) return;
        for (unsigned i = 0; i < step; ++i) {
            const std::uint64_t h = WindowHash(block + i, w);
            const std::size_t b = Bucket(h);
            if (stage == 0) {
                __builtin_prefetch(ends_.get() + (b == 0 ? 0 : b - 1));
                continue;
            }
            const std::uint32_t* first = positions_.get() + (b == 0 ? 0 : ends_[b - 1]);
            const std::uint32_t* last = positions_.get() + ends_[b];
            if (stage == 1) {
                if (last != first) __builtin_prefetch(last - 1);
                continue;
            }
            const std::uint32_t* from = last - std::min<std::ptrdiff_t>(last - first, kPrefetchPositions);
            const std::uint32_t print = Fingerprint(h);
            while (last != from) {
                const std::uint32_t v = *--last;
                if (v >> kPositionBits == print) __builtin_prefetch(old_.data() + (v & kPositionMask));
            }
        }
        // GCC counts a prefetch as no effect, so it would take this function
        // for one without effects and drop its calls.
        asm volatile("");
    }

    // Exact matches q of the whole block (n bytes): q below the jump limit,
    // q + n inside OLD; the ones nearest `reference` first. `available` NEW
    // bytes start at the block (at least n): a short block is probed with
    // the bytes after it, and its matches go on over them.
    void FindBlock(const std::uint8_t* block, unsigned n, std::uint64_t available, std::uint64_t reference,
                   std::vector<std::uint32_t>* out) const {
        out->clear();
        const unsigned w = shape_.window;
        const unsigned step = shape_.step;
        const unsigned probed = n >= w + step - 1 ? n : static_cast<unsigned>(std::min<std::uint64_t>(available, w + step - 1));
        if (ends_ == nullptr || probed < w + step - 1) return;
        for (unsigned group = 0; group < kMaxProbes; ++group) {
            const unsigned base = group * w;
            if (base + step - 1 + w > probed) break;
            // Each lookup is three reads that miss the caches (the bucket's
            // end, its positions, OLD's bytes at each), one after another.
            // They are asked for ahead, for all windows of the group and
            // every position of their buckets, so that the misses overlap.
            std::size_t buckets[IndexShape::kMaxStep];
            std::uint32_t prints[IndexShape::kMaxStep];
            for (unsigned i = 0; i < step; ++i) {
                const std::uint64_t h = WindowHash(block + base + i, w);
                buckets[i] = Bucket(h);
                prints[i] = Fingerprint(h);
                __builtin_prefetch(ends_.get() + (buckets[i] == 0 ? 0 : buckets[i] - 1));
            }
            const std::uint32_t* firsts[IndexShape::kMaxStep];
            const std::uint32_t* lasts[IndexShape::kMaxStep];
            for (unsigned i = 0; i < step; ++i) {
                const std::size_t b = buckets[i];
                firsts[i] = positions_.get() + (b == 0 ? 0 : ends_[b - 1]);
                lasts[i] = positions_.get() + ends_[b];
                __builtin_prefetch(lasts[i] - 1);
            }
            for (unsigned i = 0; i < step; ++i) {
                const std::uint32_t* from = lasts[i] - std::min<std::ptrdiff_t>(lasts[i] - firsts[i], kBucketScanLimit);
                for (const std::uint32_t* e = lasts[i]; e != from;) {
                    const std::uint32_t v = *--e;
                    if (v >> kPositionBits == prints[i]) __builtin_prefetch(old_.data() + (v & kPositionMask));
                }
            }
            bool complete = true;
            for (unsigned k = base; k < base + step && out->size() < kMaxSeekMatches; ++k) {
                const std::uint8_t* win = block + k;
                // A run's later windows are not indexed, so its bucket is not all.
                if (ConstantWindow(win, w)) complete = false;
                const std::uint32_t* first = firsts[k - base];
                const std::uint32_t* last = lasts[k - base];
                if (static_cast<std::size_t>(last - first) > kBucketScanLimit) {
                    first = last - kBucketScanLimit;
                    complete = false;
                }
                while (last != first) {
                    const std::uint32_t v = *--last;
                    // Another fingerprint: another window.
                    if (v >> kPositionBits != prints[k - base]) continue;
                    const std::uint32_t h = v & kPositionMask;
                    if (h < k) continue;
                    const std::uint32_t q = h - k;
                    if (q >= mdf::kSeekLimit || std::uint64_t{q} + n > old_.size()) continue;
                    if (!Equal(old_.data() + h, win, w) || !Equal(old_.data() + q, block, n)) continue;
                    out->push_back(q);
                    if (out->size() >= kMaxSeekMatches) break;
                }
            }
            // Buckets walked to the end hold every match, so no other group finds more.
            if (!out->empty() || complete) break;
        }
        auto distance = [reference](std::uint32_t q) {
            return q > reference ? q - reference : reference - q;
        };
        std::sort(out->begin(), out->end(), [&](std::uint32_t a, std::uint32_t b) {
            const std::uint64_t da = distance(a), db = distance(b);
            return da != db ? da < db : a < b;
        });
        if (out->size() > kMaxSeekCandidates) out->resize(kMaxSeekCandidates);
    }

private:
    std::size_t Bucket(std::uint64_t h) const {
        return static_cast<std::size_t>(h >> (64 - bits_));
    }
    // The hash's bits below the bucket's.
    std::uint32_t Fingerprint(std::uint64_t h) const {
        return static_cast<std::uint32_t>(h >> (64 - bits_ - fingerprintBits_)) & ((1u << fingerprintBits_) - 1);
    }

    ByteView old_;
    IndexShape shape_;
    unsigned bits_ = 10;
    unsigned fingerprintBits_ = 0;
    std::unique_ptr<std::uint32_t[]> ends_;       // by bucket: where its positions end
    std::unique_ptr<std::uint32_t[]> positions_;  // by bucket, each in OLD's order, with fingerprints
};

// Insertion sort: the arrays are a few dozen nodes, and equal keys keep
// their order, so the result never depends on a library's sort.
template <typename Less>
void SmallSort(std::vector<Node>& v, Less less) {
    for (std::size_t i = 1; i < v.size(); ++i) {
        Node x = v[i];
        std::size_t k = i;
        for (; k > 0 && less(x, v[k - 1]); --k) v[k] = v[k - 1];
        v[k] = x;
    }
}


// A start whose OLD position is not known: until a jump, only literals.
constexpr std::uint64_t kUnknownPosition = UINT64_MAX;

// Trace entry, one byte: the op (high 2 bits) and the state it continues
// (6 bits). A jump always continues state 0, so its 6 bits say instead which
// of its row's jumps it is; the targets of the jumps kept are listed apart,
// which keeps the trace at a byte per state rather than four.
std::uint8_t PackTrace(const Node& n, unsigned jumpInRow) {
    return static_cast<std::uint8_t>((n.op == mdf::SeekOld ? jumpInRow : n.prev) | n.op << 6);
}

struct KeptJump {
    std::uint32_t block;
    std::uint32_t target;
};

// The cheapest cost of NEW (or of a slice of it), and with a plan to fill,
// the operations that give it. *states holds where it starts, the cheapest
// first (an OLD position may be kUnknownPosition), and receives where it
// ends, the cheapest first. Each path's cost when it reaches markBlock is
// kept in its mark, so that a trial can tell what the path costs lately.
std::uint64_t EncodeFrom(const OldIndex& index, ByteView oldData, ByteView newData, unsigned blockSize,
                         std::vector<Node>* start, Plan* plan, const std::function<void(std::uint64_t)>& progress,
                         std::uint64_t markBlock = UINT64_MAX) {
    static_assert(kTraceWidth <= 64, "trace entries hold a 6-bit state index");
    const std::uint64_t n = newData.size();
    const std::uint64_t blocks = (n + blockSize - 1) / blockSize;
    if (plan != nullptr) plan->blockSize = static_cast<std::uint16_t>(blockSize);
    if (blocks == 0) return start->empty() ? 0 : (*start)[0].cost;

    const std::uint8_t* oldp = oldData.data();
    const std::uint64_t oldSize = oldData.size();

    // Only the entries of the states kept are written, and only those are read.
    std::unique_ptr<std::uint8_t[]> trace;
    if (plan != nullptr) {
        trace = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(blocks) * kTraceWidth);
        runtime::PreferLargePages(trace.get(), static_cast<std::size_t>(blocks) * kTraceWidth);
    }
    std::vector<KeptJump> jumps;  // in block order
    std::vector<Node>& states = *start;
    // At most kTraceWidth states come in (as many as go out), each with two
    // candidates, and the jumps.
    Node cand[2 * kTraceWidth + kMaxSeekCandidates];
    std::size_t cands = 0;
    std::vector<Node> next;
    std::vector<std::uint32_t> seeks;
    bool lookedUp = false;  // whether the block before was looked up

    for (std::uint64_t j = 0; j < blocks; ++j) {
        if (progress && (j & 4095) == 0) progress(j);
        const std::uint64_t offset = j * blockSize;
        const auto len = static_cast<unsigned>(std::min<std::uint64_t>(blockSize, n - offset));
        const std::uint8_t* block = newData.data() + offset;
        const std::uint64_t literalBits = kCodeBits + 8ull * len;
        if (j == markBlock)
            for (Node& st : states) st.mark = st.cost;

        cands = 0;
        // Differing bytes of the cheapest state's continuation (all of them
        // when it cannot continue).
        unsigned bestDiff = len;
        for (std::size_t s = 0; s < states.size(); ++s) {
            const Node& st = states[s];
            const auto prev = static_cast<std::uint8_t>(s);
            if (st.pos != kUnknownPosition && st.pos + len <= oldSize) {
                const unsigned d = CountDiff(block, oldp + st.pos, len);
                if (s == 0) bestDiff = d;
                if (d == 0) {
                    cand[cands++] = {st.cost + kCodeBits, st.pos + len, 0, prev, mdf::CopyOld, st.mark};
                } else {
                    // Even when dearer than a literal it keeps OLD in step,
                    // which a literal (that leaves OLD where it was) does not.
                    cand[cands++] = {st.cost + kCodeBits + len + 8ull * d, st.pos + len, 0, prev, mdf::PatchOld,
                                     st.mark};
                }
            }
            cand[cands++] = {st.cost + literalBits, st.pos, 0, prev, mdf::CopyLiteral, st.mark};
        }
        // A jump starts best from the cheapest state (states[0]), and is only
        // worth looking for when that state continues badly: a few changed
        // bytes (a moved address) mean OLD is still in step.
        const bool lookup = bestDiff * kLookupDiffRatio > len;
        // Every block asks for the bucket ends of the one kPrefetchStages
        // ahead, which costs no wait. The later stages read what the stage
        // before asked for a block earlier, and wait where it is not there
        // yet: they are asked for only by a block looked up, as blocks out
        // of step come in runs, and the last only when the block before was
        // looked up too (it asked for what that stage reads).
        auto prefetch = [&](unsigned ahead) {
            const std::uint64_t at = offset + std::uint64_t{ahead} * blockSize;
            if (at < n) index.Prefetch(newData.data() + at, n - at, OldIndex::kPrefetchStages - ahead);
        };
        static_assert(OldIndex::kPrefetchStages == 3);
        prefetch(3);
        if (lookup) {
            prefetch(2);
            if (lookedUp) prefetch(1);
        }
        lookedUp = lookup;
        if (lookup) {
            index.FindBlock(block, len, n - offset, states[0].pos, &seeks);
            for (std::uint32_t q : seeks)
                cand[cands++] = {states[0].cost + kSeekBits, std::uint64_t{q} + len, q, 0, mdf::SeekOld, states[0].mark};
        }

        // One node per OLD position, the cheapest, the earlier candidate on
        // a tie; then by cost, and by position where costs are equal, which
        // orders them wholly, so the result never depends on a sort. Both
        // on the keys alone, in arrays of their own, and only the nodes kept
        // are copied.
        constexpr std::size_t kMaxCands = 2 * kTraceWidth + kMaxSeekCandidates;
        std::uint64_t positions[kMaxCands];
        std::uint64_t costs[kMaxCands];
        std::uint8_t from[kMaxCands];  // the candidate of each position
        // Positions are found by a small hash table (its slots hold a place
        // in positions + 1, 0 where empty); a scan of the positions so far
        // mispredicted its exit for every candidate.
        constexpr unsigned kTableBits = 6;
        static_assert(kMaxCands * 2 < (1u << kTableBits) && kMaxCands < 255);
        std::uint8_t table[1u << kTableBits] = {};
        std::size_t m = 0;
        for (std::size_t c = 0; c < cands; ++c) {
            const std::uint64_t p = cand[c].pos;
            auto t = static_cast<unsigned>((p * 0x9E3779B97F4A7C15ull) >> (64 - kTableBits));
            while (table[t] != 0 && positions[table[t] - 1] != p) t = (t + 1) & ((1u << kTableBits) - 1);
            if (table[t] == 0) {
                table[t] = static_cast<std::uint8_t>(m + 1);
                positions[m] = p;
                costs[m] = cand[c].cost;
                from[m++] = static_cast<std::uint8_t>(c);
            } else if (const std::size_t k = table[t] - 1u; cand[c].cost < costs[k]) {
                costs[k] = cand[c].cost;
                from[k] = static_cast<std::uint8_t>(c);
            }
        }
        std::uint8_t order[kMaxCands];  // insertion sort of the positions' places
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint64_t cost = costs[i], pos = positions[i];
            std::size_t k = i;
            for (; k > 0; --k) {
                const std::uint8_t o = order[k - 1];
                if (costs[o] < cost || (costs[o] == cost && positions[o] < pos)) break;
                order[k] = o;
            }
            order[k] = static_cast<std::uint8_t>(i);
        }
        // A position dearer than the cheapest by more than a jump and half a
        // literal block seldom earns that back; wider margins cost more time
        // than they save bytes (docs/performance-make.md).
        const std::uint64_t margin = kSeekBits + literalBits / 2;
        std::size_t keep = std::min(m, kMaxStates);
        while (keep > 1 && costs[order[keep - 1]] > costs[order[0]] + margin) --keep;
        // Past the jump limit OLD's position can only stay (literals) or move
        // on with NEW: a position farther in OLD than every cheaper one
        // reaches alignments that none of them can, however dear it is now.
        // The farthest of them are kept, kFarStates at most and each more than
        // kMaxStates blocks before the next, in place of the dearest cheap
        // ones: each an OLD position held in step since an earlier shift, so
        // that after a deletion a later insertion finds OLD in step again,
        // whichever of the shifts before it brings back.
        // The positions farther than every cheaper one, beyond the cheap ones.
        std::uint64_t reach = 0;
        std::size_t front[kMaxCands];
        std::size_t fronts = 0;
        for (std::size_t k = 0; k < m; ++k) {
            const std::uint64_t p = positions[order[k]];
            if (p == kUnknownPosition || p <= reach) continue;
            reach = p;
            if (k >= keep && p > mdf::kSeekLimit + blockSize) front[fronts++] = k;
        }
        const std::uint64_t spread = std::uint64_t{kMaxStates} * blockSize;
        std::size_t far[kFarStates];
        std::size_t fars = 0;
        // Along the front positions rise with cost: the farthest first, then
        // back towards the cheap ones, one of each group (a position's
        // literal variants lie a few blocks behind it).
        for (std::size_t f = fronts; f-- > 0 && fars < kFarStates;)
            if (fars == 0 || positions[order[front[f]]] + spread < positions[order[far[fars - 1]]]) far[fars++] = front[f];
        if (fars > 0) keep = std::min(keep, kTraceWidth - fars);
        next.resize(keep + fars);
        for (std::size_t k = 0; k < keep; ++k) next[k] = cand[from[order[k]]];
        // In the order of cost, after the cheap ones.
        for (std::size_t k = 0; k < fars; ++k) next[keep + k] = cand[from[order[far[fars - 1 - k]]]];
        keep += fars;

        if (plan != nullptr) {
            std::uint8_t* row = trace.get() + j * kTraceWidth;
            unsigned jumpInRow = 0;
            for (std::size_t s = 0; s < next.size(); ++s) {
                row[s] = PackTrace(next[s], jumpInRow);
                if (next[s].op == mdf::SeekOld) {
                    jumps.push_back({static_cast<std::uint32_t>(j), next[s].seek});
                    ++jumpInRow;
                }
            }
        }
        states.swap(next);
    }
    if (progress) progress(blocks);
    if (plan == nullptr) return states[0].cost;

    // Walk back from the cheapest final state.
    plan->costBits = states[0].cost;
    plan->codes.resize(static_cast<std::size_t>(blocks));
    std::size_t s = 0;
    std::vector<std::uint32_t> seekBack;
    // The jumps of blocks up to j lie before rowEnd; those of j from rowBegin.
    std::size_t rowEnd = jumps.size();
    for (std::uint64_t j = blocks; j-- > 0;) {
        const std::uint8_t e = trace[j * kTraceWidth + s];
        const auto op = static_cast<std::uint8_t>(e >> 6);
        plan->codes[static_cast<std::size_t>(j)] = op;
        s = e & 63u;
        if (op == mdf::SeekOld) {
            while (rowEnd > 0 && jumps[rowEnd - 1].block > j) --rowEnd;
            std::size_t rowBegin = rowEnd;
            while (rowBegin > 0 && jumps[rowBegin - 1].block == j) --rowBegin;
            seekBack.push_back(jumps[rowBegin + s].target);
            s = 0;
        }
    }
    plan->seekTargets.assign(seekBack.rbegin(), seekBack.rend());
    return plan->costBits;
}

// EncodeFrom with OLD starting at startPos (which may be kUnknownPosition).
std::uint64_t EncodeWith(const OldIndex& index, ByteView oldData, ByteView newData, unsigned blockSize,
                         std::uint64_t startPos, Plan* plan, const std::function<void(std::uint64_t)>& progress) {
    std::vector<Node> states{{0, startPos, 0, 0, 0}};
    return EncodeFrom(index, oldData, newData, blockSize, &states, plan, progress);
}

struct Slice {
    std::uint64_t offset;
    std::uint64_t length;
};

// Where block sizes are tried: all of NEW when it is small, otherwise
// kSlices evenly spread slices, together 1/kSlices of NEW, so that trying a
// size costs a small part of encoding the whole. Each slice starts at a
// multiple of the size tried, so its blocks are blocks of the whole file.
constexpr std::uint64_t kSlices = 32;
constexpr std::uint64_t kWholeBelow = 256 * 1024;

std::vector<Slice> TrialSlices(std::uint64_t n, unsigned blockSize) {
    if (n < kWholeBelow) return {{0, n}};
    const std::uint64_t length = (n / (kSlices * kSlices) + blockSize - 1) / blockSize * blockSize;
    std::vector<Slice> slices;
    for (std::uint64_t i = 0; i < kSlices; ++i) {
        const std::uint64_t at = i * n / kSlices / blockSize * blockSize;
        slices.push_back({at, std::min(length, n - at)});
    }
    return slices;
}

// The fewest bits a trial of this block size adds after each of its slices
// (the NEW after it and the later slices): every operation has its code, so
// a slice costs at least kCodeBits a block, and EstimateWhole charges the NEW
// between slices at least that rate of the slice before (see there; the same
// integer steps).
std::vector<std::uint64_t> LeastBitsAfter(std::uint64_t n, unsigned blockSize, bool wholeEstimate) {
    const std::vector<Slice> slices = TrialSlices(n, blockSize);
    std::vector<std::uint64_t> after(slices.size());
    std::uint64_t later = 0;  // from the next slice on
    for (std::size_t i = slices.size(); i-- > 0;) {
        const Slice& s = slices[i];
        const std::uint64_t blocks = (s.length + blockSize - 1) / blockSize;
        const std::uint64_t markBlock = blocks - blocks / 4;
        const std::uint64_t recentBlocks = blocks - markBlock;
        const std::uint64_t recentBytes = s.length - std::min(s.length, markBlock * blockSize);
        const std::uint64_t gap = (i + 1 < slices.size() ? slices[i + 1].offset : n) - (s.offset + s.length);
        after[i] = later;
        if (wholeEstimate && gap > 0 && recentBytes > 0) after[i] += kCodeBits * recentBlocks * gap / recentBytes;
        later = after[i] + kCodeBits * blocks;
    }
    return after;
}

// The fewest bits a trial of this block size can come to.
std::uint64_t LeastTrialBits(std::uint64_t n, unsigned blockSize, bool wholeEstimate) {
    const Slice first = TrialSlices(n, blockSize).front();
    return kCodeBits * ((first.length + blockSize - 1) / blockSize) + LeastBitsAfter(n, blockSize, wholeEstimate)[0];
}

// A trial's cost only grows as it goes, so once what it has come to and the
// least its later slices add exceed cutAbove, it would not be chosen: it
// stops there and returns that much, more than cutAbove. Slice by slice, so
// where it stops depends on the bound alone, never on timing.
class TrialCut {
public:
    TrialCut(std::uint64_t n, unsigned blockSize, bool wholeEstimate, std::uint64_t cutAbove)
        : cutAbove_(cutAbove) {
        if (cutAbove != UINT64_MAX) after_ = LeastBitsAfter(n, blockSize, wholeEstimate);
    }
    // Whether the trial stops after slice i, its cost so far `bits`; then
    // *least receives the least it would have come to.
    bool After(std::size_t i, std::uint64_t bits, std::uint64_t* least) {
        if (after_.empty() || i + 1 >= after_.size()) return false;
        *least = bits + after_[i];
        stopped_ = *least > cutAbove_;
        return stopped_;
    }
    bool stopped() const { return stopped_; }

private:
    std::uint64_t cutAbove_;
    std::vector<std::uint64_t> after_;
    bool stopped_ = false;
};

// The whole patch's cost at one block size, estimated from the trial slices
// encoded as one chain: each slice starts where the previous one's states
// stand, moved on in step over the NEW bytes between them, and each state is
// charged for those bytes at what its path cost over the last quarter of the
// slice. Past the jump limit a slice can't jump to where NEW is, so what the
// slices see depends on the alignment earlier ones kept: a size whose blocks
// can't bring OLD back in step after a shift pays for it in every later slice.
std::uint64_t EstimateWhole(const OldIndex& index, ByteView oldData, ByteView newData, unsigned blockSize,
                            TrialCut& cut) {
    const std::uint64_t n = newData.size();
    std::vector<Node> states{{0, 0, 0, 0, 0}};
    std::uint64_t at = 0;  // where in NEW the states stand
    auto pass = [&](std::uint64_t gap, std::uint64_t recentBytes) {
        if (gap == 0) return;
        for (Node& st : states) {
            if (recentBytes > 0) st.cost += (st.cost - st.mark) * gap / recentBytes;
            if (st.pos != kUnknownPosition) st.pos = st.pos + gap <= oldData.size() ? st.pos + gap : kUnknownPosition;
        }
        SmallSort(states, [](const Node& a, const Node& b) { return a.cost < b.cost; });
        // Positions that ran off OLD's end have become one.
        std::size_t keep = 0;
        bool unknown = false;
        for (const Node& st : states) {
            if (st.pos == kUnknownPosition) {
                if (unknown) continue;
                unknown = true;
            }
            states[keep++] = st;
        }
        states.resize(keep);
    };
    std::uint64_t recent = 0;
    const std::vector<Slice> slices = TrialSlices(n, blockSize);
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const Slice& s = slices[i];
        pass(s.offset - at, recent);
        const std::uint64_t blocks = (s.length + blockSize - 1) / blockSize;
        const std::uint64_t markBlock = blocks - blocks / 4;
        EncodeFrom(index, oldData, newData.subspan(s.offset, s.length), blockSize, &states, nullptr, {}, markBlock);
        recent = s.length - std::min(s.length, markBlock * blockSize);
        at = s.offset + s.length;
        // The cheapest state first: no path costs less.
        std::uint64_t least;
        if (cut.After(i, states[0].cost, &least)) return least;
    }
    pass(n - at, recent);
    return states[0].cost;
}

// Which sizes are tried: every second one of the sorted candidates and the
// last, then the neighbours of the best of those; patch size over the block
// size has one broad valley on real files, so the valley's floor is found
// in about half the trials. Trials run side by side; `tried` hears of each
// round. In a round the sizes `early` names go first; of the others, a size
// whose fewest bits (`least`) come to more bytes than the best found can't
// be chosen and is not tried, and `ready` is called before any is, so that
// what only they need (an index) is made only when one is tried. With
// workAhead, once the first round's early sizes are tried, `ahead` hears the
// best of them, the likeliest choice, while the other trials are still to
// run, and the next round's likeliest trials run beside them.
template <typename Trial, typename Tried, typename Early, typename Least, typename Ready, typename Ahead>
unsigned ChooseBlockSize(std::span<const unsigned> sizes, Trial trial, Tried tried, Early early, Least least,
                         Ready ready, bool workAhead, Ahead ahead) {
    std::vector<std::uint64_t> bits(sizes.size(), UINT64_MAX);
    // Control bits round up to bytes in the file; compare file sizes, and on
    // a tie keep the smaller block.
    auto best = [&] {
        std::size_t b = sizes.size();
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            if (bits[k] == UINT64_MAX) continue;
            if (b == sizes.size() || (bits[k] + 7) / 8 < (bits[b] + 7) / 8) b = k;
        }
        return b;
    };
    // What a trial may stop above (see TrialCut): the file size of the best
    // of the batches before, fixed before a batch starts; what it returns
    // then comes to more bytes, so it is neither chosen nor tried again.
    auto bound = [&] {
        const std::size_t b = best();
        return b == sizes.size() ? UINT64_MAX : (bits[b] + 7) / 8 * 8;
    };
    auto run = [&](const std::vector<std::size_t>& picks) {
        const std::uint64_t above = bound();
        RunEach(picks.size(), [&](std::size_t i) { bits[picks[i]] = trial(sizes[picks[i]], above); });
    };
    // The neighbours of the first round's best early size are tried beside
    // its small sizes: where that size stays the floor, as it often does,
    // they are the next round. Their results count only then: another
    // floor has other neighbours, and a size tried only ahead must not be
    // chosen. Their bound is the small sizes', looser than the next round's
    // would be: whether a result wins is the same under either.
    std::vector<std::uint64_t> aheadBits(sizes.size(), UINT64_MAX);
    std::size_t aheadFloor = sizes.size();
    auto tryAll = [&](std::vector<std::size_t> picks, bool firstRound) {
        std::vector<std::size_t> first, rest;
        for (std::size_t k : picks) (early(sizes[k]) ? first : rest).push_back(k);
        // The largest early size alone first, the quickest trial: often it
        // rules the others out. Then what they need is made while the other
        // early sizes are tried.
        if (!first.empty() && !rest.empty()) {
            run({first.back()});
            first.pop_back();
            const std::size_t b = best();
            std::erase_if(rest, [&](std::size_t k) { return (least(sizes[k]) + 7) / 8 > (bits[b] + 7) / 8; });
        }
        auto aheadOfBest = [&] {
            const std::size_t b = best();
            if (workAhead && firstRound && b < sizes.size()) ahead(sizes[b]);
        };
        if (rest.empty()) {
            run(first);
            aheadOfBest();
        } else {
            // The last early trial to end names the best of them, while the
            // index is still being made.
            const std::uint64_t above = bound();
            std::atomic<std::size_t> left{first.size()};
            if (first.empty()) aheadOfBest();
            RunEach(first.size() + 1, [&](std::size_t i) {
                if (i == first.size()) {
                    ready();
                    return;
                }
                bits[first[i]] = trial(sizes[first[i]], above);
                if (left.fetch_sub(1) == 1) aheadOfBest();
            });
            std::vector<std::size_t> besides;
            if (workAhead && firstRound && best() < sizes.size()) {
                aheadFloor = best();
                for (std::size_t k : {aheadFloor - 1, aheadFloor + 1})
                    if (k < sizes.size() && std::find(picks.begin(), picks.end(), k) == picks.end()) besides.push_back(k);
            }
            const std::uint64_t restAbove = bound();
            RunEach(rest.size() + besides.size(), [&](std::size_t i) {
                if (i < rest.size())
                    bits[rest[i]] = trial(sizes[rest[i]], restAbove);
                else
                    aheadBits[besides[i - rest.size()]] = trial(sizes[besides[i - rest.size()]], restAbove);
            });
        }
        tried(picks.size());
    };
    std::vector<std::size_t> coarse;
    for (std::size_t k = 0; k < sizes.size(); k += 2) coarse.push_back(k);
    if (coarse.back() != sizes.size() - 1) coarse.push_back(sizes.size() - 1);
    tryAll(coarse, true);
    const std::size_t floor = best();
    if (floor == aheadFloor) {
        for (std::size_t k = 0; k < sizes.size(); ++k)
            if (aheadBits[k] != UINT64_MAX) bits[k] = aheadBits[k];
    }
    std::vector<std::size_t> neighbours;
    for (std::size_t k : {floor - 1, floor + 1})
        if (k < sizes.size() && bits[k] == UINT64_MAX) neighbours.push_back(k);
    if (!neighbours.empty()) tryAll(neighbours, false);
    return sizes[best()];
}

// Where every OLD position is in reach of a jump, NEW is encoded in
// segments on several threads: each later segment starts with its OLD
// position unknown, so its first OLD-reading operation is a jump and the
// plans join as they are. A joint costs a jump at most. How NEW is cut
// depends on its size alone, so the patch is the same on any machine.
constexpr std::uint64_t kSegmentBlocks = 1u << 17;
constexpr std::uint64_t kMaxSegments = 8;

std::uint64_t SegmentCount(std::uint64_t oldSize, std::uint64_t newSize, unsigned blockSize) {
    const std::uint64_t blocks = (newSize + blockSize - 1) / blockSize;
    return oldSize <= mdf::kSeekLimit ? std::clamp<std::uint64_t>(blocks / kSegmentBlocks, 1, kMaxSegments) : 1;
}

void EncodeInSegments(const OldIndex& index, ByteView oldData, ByteView newData, unsigned blockSize, Plan* plan,
                      const std::function<void(std::uint64_t)>& progress) {
    const std::uint64_t blocks = (newData.size() + blockSize - 1) / blockSize;
    const std::uint64_t count = SegmentCount(oldData.size(), newData.size(), blockSize);
    if (count == 1) {
        EncodeWith(index, oldData, newData, blockSize, 0, plan, progress);
        return;
    }
    std::vector<Plan> parts(count);
    // Every segment counts its blocks into one sum; only the calling thread
    // reports it.
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<std::uint64_t> encoded{0};
    RunEach(count, [&](std::size_t k) {
        const std::uint64_t from = blocks * k / count * blockSize;
        const std::uint64_t to = std::min<std::uint64_t>(newData.size(), blocks * (k + 1) / count * blockSize);
        std::function<void(std::uint64_t)> report;
        if (progress) {
            report = [&, last = std::uint64_t{0}](std::uint64_t done) mutable {
                const std::uint64_t sum = encoded += done - last;
                last = done;
                if (std::this_thread::get_id() == caller) progress(std::min(sum, blocks - 1));
            };
        }
        EncodeWith(index, oldData, newData.subspan(from, to - from), blockSize, k == 0 ? 0 : kUnknownPosition,
                   &parts[k], report);
    });

    plan->blockSize = static_cast<std::uint16_t>(blockSize);
    plan->costBits = 0;
    for (const Plan& part : parts) {
        plan->codes.insert(plan->codes.end(), part.codes.begin(), part.codes.end());
        plan->seekTargets.insert(plan->seekTargets.end(), part.seekTargets.begin(), part.seekTargets.end());
        plan->costBits += part.costBits;
    }
    if (progress) progress(blocks);
}

// The final encode of one size begun on a thread of its own while the last
// trials run: where it is one thread's work (past the jump limit), it is the
// longest step after the trials. It is EncodeInSegments as it would run after
// them, so whether its plan is taken or the size is encoded again, the patch
// is the same. Dropped when the choice ends on another size; when it failed
// (out of memory beside the trials) or its thread could not start, the chosen
// size is encoded after the trials as it would be without it.
class EncodeAhead {
public:
    EncodeAhead() = default;
    EncodeAhead(const EncodeAhead&) = delete;
    EncodeAhead& operator=(const EncodeAhead&) = delete;
    ~EncodeAhead() { Stop(); }

    void Start(const OldIndex& index, ByteView oldData, ByteView newData, unsigned blockSize) {
        try {
            thread_ = std::thread([this, &index, oldData, newData, blockSize] {
                bool ok = false;
                try {
                    EncodeInSegments(index, oldData, newData, blockSize, &plan_, [this](std::uint64_t blocks) {
                        if (stop_) throw Stopped{};
                        blocks_ = blocks;
                    });
                    ok = true;
                } catch (...) {
                    // Stopped, or out of memory: the size, if chosen, is
                    // encoded again, and an error that is no accident of
                    // timing comes back there.
                }
                const std::lock_guard<std::mutex> hold(lock_);
                ok_ = ok;
                finished_ = true;
                finish_.notify_all();
            });
            blockSize_ = blockSize;
        } catch (const std::system_error&) {
        }
    }

    // Whether the plan of blockSize was begun and came to its end, in *plan;
    // while it runs on, report hears how many blocks it has encoded, on the
    // calling thread. Another size stops it.
    bool Take(unsigned blockSize, Plan* plan, const std::function<void(std::uint64_t)>& report) {
        if (blockSize_ == 0) return false;
        if (blockSize != blockSize_) {
            Stop();
            return false;
        }
        for (;;) {
            std::unique_lock<std::mutex> hold(lock_);
            if (finish_.wait_for(hold, std::chrono::milliseconds(20), [this] { return finished_; })) break;
            hold.unlock();
            if (report) report(blocks_);
        }
        thread_.join();
        if (!ok_) return false;
        if (report) report(blocks_);
        *plan = std::move(plan_);
        return true;
    }

private:
    struct Stopped {};

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        plan_ = Plan{};
    }

    unsigned blockSize_ = 0;  // of the encode begun, 0 if none
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> blocks_{0};
    std::mutex lock_;
    std::condition_variable finish_;
    bool finished_ = false;
    bool ok_ = false;
    Plan plan_;
};

}  // namespace

Plan ChoosePlan(ByteView oldData, ByteView newData, std::span<const unsigned> blockSizes,
                const MakeProgress& progress, const ChoiceOptions& options, ChoiceLog* log) {
    const std::uint64_t n = newData.size();
    std::vector<unsigned> sizes(blockSizes.begin(), blockSizes.end());
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());

    // Work is counted in NEW bytes encoded, trials and the final run; the
    // total, fixed before the size is known, counts every size as tried, and
    // the trials left out are passed over at once. Trials report by rounds.
    const std::uint64_t sampled = sizes.size() > 1 ? std::min(n, n < kWholeBelow ? n : n / kSlices) : 0;
    const std::uint64_t total = sampled * sizes.size() + n;
    std::uint64_t done = 0;
    auto reporter = [&](unsigned b, std::uint64_t length) -> std::function<void(std::uint64_t)> {
        if (!progress) return {};
        const std::uint64_t base = done;
        // It never falls, not even when an encode begun ahead failed and the
        // size is encoded again from its start.
        return [&progress, base, total, b, length, most = std::uint64_t{0}](std::uint64_t blocks) mutable {
            most = std::max(most, std::min(base + std::min(blocks * b, length), total));
            progress(most, total);
        };
    };

    // One index serves every block size of the same shape. With one size,
    // its index is built; with several, that of the large blocks first,
    // whose trials are quick, and the other only when a size that needs it
    // can still be chosen: where large blocks win by far (a file of moved
    // parts), the small ones' control codes alone cost more, and their
    // index, the larger, is not built.
    const IndexShape shapes[2] = {ShapeFor(16), ShapeFor(8)};
    std::unique_ptr<OldIndex> indexes[2];
    auto slotOf = [&](unsigned b) { return ShapeFor(b) == shapes[0] ? 0 : 1; };
    auto build = [&](int k) {
        if (!indexes[k]) indexes[k] = std::make_unique<OldIndex>(oldData, shapes[k]);
    };
    auto indexFor = [&](unsigned b) -> const OldIndex& { return *indexes[slotOf(b)]; };
    if (sizes.size() == 1)
        build(slotOf(sizes.front()));
    else if (slotOf(sizes.back()) == 0)
        build(0);

    EncodeAhead encodeAhead;  // stopped before the indexes go
    unsigned chosen = sizes.front();
    if (sizes.size() > 1) {
        const bool whole = oldData.size() > mdf::kSeekLimit;
        std::atomic<unsigned> trialsCut{0};
        auto trial = [&](unsigned b, std::uint64_t cutAbove) {
            TrialCut cut(n, b, whole, options.cutTrials ? cutAbove : UINT64_MAX);
            std::uint64_t bits = 0;
            // Past the jump limit only the whole file shows what a size keeps in step.
            if (whole) {
                bits = EstimateWhole(indexFor(b), oldData, newData, b, cut);
            } else {
                const std::vector<Slice> slices = TrialSlices(n, b);
                for (std::size_t i = 0; i < slices.size(); ++i) {
                    const Slice& s = slices[i];
                    // A slice starts where OLD lies at the same offset, if it can.
                    const std::uint64_t start = s.offset <= oldData.size() ? s.offset : 0;
                    bits += EncodeWith(indexFor(b), oldData, newData.subspan(s.offset, s.length), b, start, nullptr, {});
                    std::uint64_t least;
                    if (cut.After(i, bits, &least)) {
                        bits = least;
                        break;
                    }
                }
            }
            if (cut.stopped()) ++trialsCut;
            return bits;
        };
        auto tried = [&](std::size_t count) {
            done = std::min(done + count * sampled, sampled * sizes.size());
            if (progress) progress(done, total);
        };
        // The final encode is begun early only where it is one thread's
        // work, and beside other work only where there is a core for it.
        auto ahead = [&](unsigned b) {
            if (std::thread::hardware_concurrency() > 1 &&
                SegmentCount(oldData.size(), n, b) == 1)
                encodeAhead.Start(indexFor(b), oldData, newData, b);
        };
        chosen = ChooseBlockSize(
            sizes, trial, tried, [&](unsigned b) { return slotOf(b) == 0; },
            [&](unsigned b) { return LeastTrialBits(n, b, whole); }, [&] { build(1); }, options.workAhead,
            ahead);
        done = sampled * sizes.size();
        if (log != nullptr) log->trialsCut = trialsCut;
    }

    Plan plan;
    const std::function<void(std::uint64_t)> report = reporter(chosen, n);
    const bool taken = encodeAhead.Take(chosen, &plan, report);
    if (log != nullptr) log->encodedAhead = taken;
    // The index of the other shape has served its trials.
    indexes[1 - slotOf(chosen)].reset();
    if (!taken) EncodeInSegments(indexFor(chosen), oldData, newData, chosen, &plan, report);
    return plan;
}

}  // namespace tavisto::maker::detail
