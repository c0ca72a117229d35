// Writes a benchmark pair into a folder, from a fixed seed, so every machine
// measures the same files; does nothing when the folder already holds this
// version of them.
//
//   tavisto_bench_data FOLDER          the apply fixture: old.bin (64 MiB), the
//                                      patch patch.mdf and new.bin, the NEW it
//                                      must produce. Mostly copied blocks, some
//                                      patched and literal ones, a few jumps.
//   tavisto_bench_data FOLDER moved    make's pair: a 20 MiB random OLD, and NEW
//                                      = OLD with its first MiB moved to the end
//   tavisto_bench_data FOLDER edits    make's pair: a 64 MiB random OLD, and NEW
//                                      = OLD with 4-byte address edits and 4 KiB
//                                      insertions and deletions throughout
//
// Past 16 MiB of OLD a patch can't jump, so what the edits pair's patch can
// reach is bounded by its edit script: the bytes that no in-step OLD position
// can give. The edits pair prints that bound.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mdf_builder.h"

namespace {

constexpr const char* kApplyVersion = "tavisto bench data 2: 64 MiB, block 256, seed 0x7A5157";
constexpr const char* kMovedVersion = "tavisto bench pair moved 2: 20 MiB, first MiB to the end, seed 0x30E";
constexpr const char* kEditsVersion =
    "tavisto bench pair edits 2: 64 MiB, runs of 128 to 384 KiB, 4 KiB insertions and deletions, seed 0xED17";
constexpr std::uint32_t kSize = 64u << 20;
constexpr std::uint16_t kBlock = 256;
constexpr std::uint32_t kSeekLimit = 1u << 24;

// xorshift64*: fast, and the same stream everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : s_(seed) {}
    std::uint64_t Next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return s_ * 2685821657736338717ull;
    }
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }

private:
    std::uint64_t s_;
};

bool ReadText(const std::string& path, std::string* text) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, *text);
    return true;
}

bool WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

mdftest::Bytes RandomBytes(Random& random, std::size_t size) {
    mdftest::Bytes bytes(size);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = random.Next();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    return bytes;
}

// The pair, and what it is (printed, and kept as about.txt for the benchmark's report).
bool WritePair(const std::string& dir, const mdftest::Bytes& old, const mdftest::Bytes& neu, const std::string& about) {
    std::fputs(about.c_str(), stdout);
    if (WriteFile(dir + "/old.bin", old.data(), old.size()) && WriteFile(dir + "/new.bin", neu.data(), neu.size()) &&
        WriteFile(dir + "/about.txt", about.data(), about.size()))
        return true;
    std::fprintf(stderr, "tavisto_bench_data: cannot write into %s\n", dir.c_str());
    return false;
}

bool WriteApplyFixture(const std::string& dir) {
    Random random(0x7A5157);
    const mdftest::Bytes old = RandomBytes(random, kSize);

    // Per block: 90 % copied, 5 % patched in a few bytes, 5 % literal; now and
    // then a jump anywhere a jump can reach, and one whenever OLD would run out.
    mdftest::PatchBuilder builder(kBlock);
    builder.Owner("Tavisto benchmark").Info1("64 MiB OLD/NEW pair");
    std::uint64_t oldPosition = 0;
    int patched = 0, literal = 0, seeks = 0;
    for (std::uint32_t produced = 0; produced < kSize; produced += kBlock) {
        const std::uint32_t pick = random.Below(1000);
        if (pick < 50) {
            mdftest::Bytes bytes(kBlock);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random.Next());
            builder.CopyLiteral(bytes);
            ++literal;
            continue;
        }
        if (oldPosition + kBlock > old.size() || random.Below(16384) == 0) {
            oldPosition = random.Below(kSeekLimit);
            builder.SeekOld(static_cast<std::uint32_t>(oldPosition));
            ++seeks;
        } else if (pick < 100) {
            std::string keep(kBlock, '1');
            mdftest::Bytes replacements;
            for (int k = 0; k < 8; ++k) {
                const std::uint32_t at = random.Below(kBlock);
                if (keep[at] == '0') continue;
                keep[at] = '0';
                replacements.push_back(static_cast<std::uint8_t>(random.Next()));
            }
            builder.PatchOld(keep, replacements);
            ++patched;
        } else {
            builder.CopyOld();
        }
        oldPosition += kBlock;
    }

    const mdftest::Built built = builder.Build(old);
    if (built.expectedNew.size() != kSize) {
        std::fprintf(stderr, "tavisto_bench_data: NEW came out %zu bytes\n", built.expectedNew.size());
        return false;
    }
    if (!WriteFile(dir + "/old.bin", old.data(), old.size()) ||
        !WriteFile(dir + "/new.bin", built.expectedNew.data(), built.expectedNew.size()) ||
        !WriteFile(dir + "/patch.mdf", built.file.data(), built.file.size())) {
        std::fprintf(stderr, "tavisto_bench_data: cannot write into %s\n", dir.c_str());
        return false;
    }
    std::printf("fixture: %u blocks of %u bytes, %d patched, %d literal, %d jumps; patch %zu bytes\n",
                kSize / kBlock, kBlock, patched, literal, seeks, built.file.size());
    return true;
}

bool WriteMovedPair(const std::string& dir) {
    constexpr std::size_t kOld = 20u << 20, kMoved = 1u << 20;
    Random random(0x30E);
    const mdftest::Bytes old = RandomBytes(random, kOld);
    mdftest::Bytes neu(old.begin() + kMoved, old.end());
    neu.insert(neu.end(), old.begin(), old.begin() + kMoved);
    char about[160];
    std::snprintf(about, sizeof about, "pair: OLD %zu random bytes, NEW the same with its first %zu bytes moved to the end\n",
                  kOld, kMoved);
    return WritePair(dir, old, neu, about);
}

// One stretch of NEW copied from OLD in step: NEW - OLD position is shift.
struct Run {
    std::uint64_t newAt, oldAt, length;
    std::int64_t shift;
};

// The least a patch can spend, in bits, on the NEW bytes past the jump
// limit that it can't copy in step. There only a literal moves NEW against
// OLD, and only forward, by as many bytes as it holds; a PatchOld of bytes
// that all differ keeps OLD in step at 9 bits a byte. So the runs copied in
// step are a chain of rising shifts, and between two of them, G NEW bytes
// apart and rising by R, the patch spends at least 8 R + 9 (G - R) bits;
// before the first and after the last, literals at 8 bits a byte.
std::uint64_t OutOfStepBits(const std::vector<Run>& runs, std::uint64_t newSize) {
    std::vector<Run> past;
    for (const Run& r : runs)
        if (r.oldAt >= kSeekLimit) past.push_back(r);
    if (past.empty()) return 0;
    const std::uint64_t from = past.front().newAt;
    std::vector<std::uint64_t> cost(past.size());  // bits up to the end of run j, run j in step
    std::uint64_t best = 8 * (newSize - from);     // no run in step
    for (std::size_t j = 0; j < past.size(); ++j) {
        cost[j] = 8 * (past[j].newAt - from);
        for (std::size_t i = 0; i < j; ++i) {
            const std::uint64_t gap = past[j].newAt - (past[i].newAt + past[i].length);
            const std::int64_t rise = past[j].shift - past[i].shift;
            if (rise >= 0 && static_cast<std::uint64_t>(rise) <= gap)
                cost[j] = std::min(cost[j], cost[i] + 9 * gap - static_cast<std::uint64_t>(rise));
        }
        best = std::min(best, cost[j] + 8 * (newSize - past[j].newAt - past[j].length));
    }
    return best;
}

bool WriteEditsPair(const std::string& dir) {
    constexpr std::size_t kGap = 4096;
    Random random(0xED17);
    const mdftest::Bytes old = RandomBytes(random, kSize);
    // Runs of OLD with a 4-byte address changed now and then, each followed
    // by a 4 KiB deletion, a 4 KiB insertion or neither; an insertion only
    // ever follows a deletion, as where a function moved within a library,
    // so OLD comes back in step now and then.
    mdftest::Bytes neu;
    neu.reserve(kSize + (kSize >> 4));
    std::vector<Run> runs;
    std::uint64_t at = 0, inserted = 0, edits = 0, insertions = 0, deletions = 0;
    int balance = 0;  // deletions less insertions: 0 or 1
    while (at < old.size()) {
        const std::uint64_t length = std::min<std::uint64_t>((128u << 10) + random.Below(256u << 10), old.size() - at);
        runs.push_back({neu.size(), at, length, static_cast<std::int64_t>(neu.size()) - static_cast<std::int64_t>(at)});
        const std::size_t from = neu.size();
        neu.insert(neu.end(), old.begin() + static_cast<std::ptrdiff_t>(at), old.begin() + static_cast<std::ptrdiff_t>(at + length));
        for (std::uint64_t e = random.Below(4096); e + 4 <= length; e += 1024 + random.Below(6144), ++edits) {
            const std::uint32_t address = static_cast<std::uint32_t>(random.Next());
            std::memcpy(neu.data() + from + e, &address, 4);
        }
        at += length;
        const std::uint32_t pick = random.Below(6);
        if (pick == 0 && balance == 1) {
            --balance;
            const mdftest::Bytes bytes = RandomBytes(random, kGap);
            neu.insert(neu.end(), bytes.begin(), bytes.end());
            if (at < kSeekLimit) inserted += kGap;  // past the limit they are in the bound
            ++insertions;
        } else if (pick == 1 && balance == 0) {
            ++balance;
            at += kGap;
            ++deletions;
        }
    }
    const std::uint64_t lost = OutOfStepBits(runs, neu.size()) / 8;
    char about[400];
    std::snprintf(about, sizeof about,
                  "pair: OLD %zu random bytes, NEW %zu: %zu runs, %llu address edits, %llu deletions and %llu "
                  "insertions of %zu bytes\n"
                  "bound: at least %llu bytes for NEW past 16 MiB out of step, and %llu inserted before, %.1f %% of NEW\n",
                  old.size(), neu.size(), runs.size(), static_cast<unsigned long long>(edits),
                  static_cast<unsigned long long>(deletions), static_cast<unsigned long long>(insertions), kGap,
                  static_cast<unsigned long long>(lost), static_cast<unsigned long long>(inserted),
                  100.0 * static_cast<double>(lost + inserted) / static_cast<double>(neu.size()));
    return WritePair(dir, old, neu, about);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc == 3 ? argv[2] : "apply";
    struct Pair {
        const char* kind;
        const char* version;
        bool (*write)(const std::string&);
    };
    const Pair pairs[] = {{"apply", kApplyVersion, WriteApplyFixture},
                          {"moved", kMovedVersion, WriteMovedPair},
                          {"edits", kEditsVersion, WriteEditsPair}};
    const Pair* pair = nullptr;
    for (const Pair& p : pairs)
        if (kind == p.kind) pair = &p;
    if (argc < 2 || argc > 3 || pair == nullptr) {
        std::fprintf(stderr, "usage: tavisto_bench_data FOLDER [apply|moved|edits]\n");
        return 64;
    }
    const std::string dir = argv[1];
    const std::string stamp = dir + "/version.txt";
    std::string have;
    if (ReadText(stamp, &have) && have == pair->version) return 0;
    std::remove(stamp.c_str());
    if (!pair->write(dir)) return 1;
    return WriteFile(stamp, pair->version, std::char_traits<char>::length(pair->version)) ? 0 : 1;
}
