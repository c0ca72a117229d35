// Writes the benchmark's fixture into a folder: old.bin (64 MiB), the patch
// patch.mdf and new.bin, the NEW it must produce. Mostly copied blocks, some
// patched and literal ones and a few jumps, all from a fixed seed, so every
// machine measures the same files. Does nothing when the folder already holds
// this version of them.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "mdf_builder.h"

namespace {

constexpr const char* kVersion = "tavisto bench data 2: 64 MiB, block 256, seed 0x7A5157";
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavisto_bench_data FOLDER\n");
        return 64;
    }
    const std::string dir = argv[1];
    const std::string stamp = dir + "/version.txt";
    std::string have;
    if (ReadText(stamp, &have) && have == kVersion) return 0;
    std::remove(stamp.c_str());

    Random random(0x7A5157);
    mdftest::Bytes old(kSize);
    for (std::size_t i = 0; i < old.size(); i += 8) {
        const std::uint64_t v = random.Next();
        for (int k = 0; k < 8; ++k) old[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }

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
        return 1;
    }
    if (!WriteFile(dir + "/old.bin", old.data(), old.size()) ||
        !WriteFile(dir + "/new.bin", built.expectedNew.data(), built.expectedNew.size()) ||
        !WriteFile(dir + "/patch.mdf", built.file.data(), built.file.size())) {
        std::fprintf(stderr, "tavisto_bench_data: cannot write into %s\n", dir.c_str());
        return 1;
    }
    std::printf("fixture: %u blocks of %u bytes, %d patched, %d literal, %d jumps; patch %zu bytes\n",
                kSize / kBlock, kBlock, patched, literal, seeks, built.file.size());
    return WriteFile(stamp, kVersion, std::char_traits<char>::length(kVersion)) ? 0 : 1;
}
