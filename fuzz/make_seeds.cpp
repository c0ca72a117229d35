// Writes the seed corpus of the fuzz targets from the test builder:
//   fuzz_seeds DIR    -> DIR/fuzz_apply/*, DIR/fuzz_patch_info/*
// The output is committed under fuzz/corpus/; run it again after changing
// the seeds here.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mdf_builder.h"

namespace {

using mdftest::Bytes;
using mdftest::PatchBuilder;
using mdftest::ToBytes;

struct Seed {
    std::string name;
    Bytes old;
    Bytes patch;
};

Bytes Pattern(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (auto& c : b) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<std::uint8_t>(seed >> 16);
    }
    return b;
}

Seed Make(std::string name, Bytes old, const PatchBuilder& builder) {
    Bytes patch = builder.Build(old).file;
    return {std::move(name), std::move(old), std::move(patch)};
}

std::vector<Seed> Seeds() {
    std::vector<Seed> seeds;
    seeds.push_back({"worked_example", mdftest::WorkedExampleOld(), mdftest::WorkedExamplePatch()});

    // Block size 1: every operation, one byte each.
    {
        PatchBuilder b(1);
        b.CopyOld().PatchOld("0", ToBytes("J")).SeekOld(7).CopyLiteral(ToBytes("!")).PatchOld("1", {}).CopyOld();
        seeds.push_back(Make("block1_all_ops", ToBytes("hello world"), b));
    }
    // Block size 256, the largest a consistent file has, with a short last block.
    {
        std::string keep;
        for (int i = 0; i < 256; ++i) keep += (i % 3 == 0) ? '0' : '1';
        PatchBuilder b(256);
        b.CopyOld().PatchOld(keep, Pattern(86, 7)).SeekOld(500).CopyLiteral(Pattern(256, 9)).SeekOld(0, 40);
        seeds.push_back(Make("block256_all_ops", Pattern(1000, 3), b));
    }
    // All four header strings at their largest.
    {
        PatchBuilder b(16);
        b.Owner(std::string(255, 'o')).Info1(std::string(255, '1')).Info2(std::string(255, '2'))
            .Info3(std::string(2047, '3')).CopyOld().PatchOld("0110011001100110", ToBytes("ABCDEFGH")).CopyOld(5);
        seeds.push_back(Make("strings_full", Pattern(64, 5), b));
    }
    // Short strings and a gap between the control stream and the data section.
    {
        PatchBuilder b(8);
        b.Owner("Vorlane").Info1("demo to full").Info3("notes").DataGap(7).CopyLiteral(ToBytes("literal!"))
            .CopyOld(3);
        seeds.push_back(Make("strings_gap", ToBytes("abcdefgh"), b));
    }
    // OLD and NEW identical: copies only.
    {
        PatchBuilder b(32);
        b.CopyOld().CopyOld().CopyOld().CopyOld(4);
        seeds.push_back(Make("identical", Pattern(100, 11), b));
    }
    // A jump past the end of OLD.
    {
        PatchBuilder b(4);
        b.SeekOld(0xFFFFF0).CopyLiteral(ToBytes("tail"));
        seeds.push_back(Make("seek_past_old", ToBytes("short"), b));
    }
    // A block size above what a consistent file holds.
    {
        PatchBuilder b(300);
        b.CopyOld().PatchOld(std::string(300, '1'), {}).CopyOld(10);
        seeds.push_back(Make("block300", Pattern(700, 13), b));
    }
    // No operations: an empty NEW.
    seeds.push_back(Make("empty_new", ToBytes("x"), PatchBuilder(4)));

    // Damaged forms of the worked example.
    const Bytes example = mdftest::WorkedExamplePatch();
    auto damaged = [&](std::string name, std::size_t offset, const std::string& bytes) {
        Bytes p = example;
        for (std::size_t i = 0; i < bytes.size(); ++i) p[offset + i] = static_cast<std::uint8_t>(bytes[i]);
        seeds.push_back({std::move(name), mdftest::WorkedExampleOld(), std::move(p)});
    };
    damaged("lowercase_magic", 0, "mdf");
    damaged("version_151", 4, "1.51");
    damaged("password", mdftest::field::kPasswordHash, "\x01\x02\x03\x04");
    damaged("long_control_length", mdftest::field::kControlLength, std::string("\xFF\xFF\xFF\x7F", 4));
    damaged("many_operations", mdftest::field::kOperationCount, std::string("\x00\x01\x00\x00", 4));
    damaged("data_offset_past_end", mdftest::field::kDataOffset, std::string("\x00\x10\x00\x00", 4));
    damaged("block_size_0", mdftest::field::kBlockSize, std::string("\x00\x00", 2));
    damaged("info3_above_2047", mdftest::field::kInfoText3Length, std::string("\xFF\xFF", 2));
    for (std::size_t cut : {100, 131, 140}) {
        Bytes p(example.begin(), example.begin() + cut);
        seeds.push_back({"truncated_" + std::to_string(cut), mdftest::WorkedExampleOld(), std::move(p)});
    }
    return seeds;
}

bool Write(const std::filesystem::path& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 64;
    }
    const std::filesystem::path root = argv[1];
    std::error_code ec;
    for (const char* target : {"fuzz_apply", "fuzz_patch_info"}) {
        std::filesystem::create_directories(root / target, ec);
        if (ec) {
            std::fprintf(stderr, "fuzz_seeds: cannot create %s\n", (root / target).string().c_str());
            return 1;
        }
    }
    for (const Seed& s : Seeds()) {
        // fuzz_apply's input: flags (fix up oldCrc, progress every 2nd
        // operation, with the callback), OLD length, OLD, the patch.
        Bytes input = {0x13, static_cast<std::uint8_t>(s.old.size()), static_cast<std::uint8_t>(s.old.size() >> 8)};
        input.insert(input.end(), s.old.begin(), s.old.end());
        input.insert(input.end(), s.patch.begin(), s.patch.end());
        if (!Write(root / "fuzz_apply" / (s.name + ".bin"), input) ||
            !Write(root / "fuzz_patch_info" / (s.name + ".mdf"), s.patch)) {
            std::fprintf(stderr, "fuzz_seeds: cannot write the seed %s\n", s.name.c_str());
            return 1;
        }
    }
    return 0;
}
