// The single download's payload: what the writer packs the reader gives back
// byte for byte, and a damaged, truncated or hostile payload is refused
// before a byte of it is unpacked, or unpacks to no more than it says.
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdf_builder.h"
#include "payload.h"
#include "random_bytes.h"

namespace {

using tavisto::payload::Bytes;
using tavisto::payload::Entry;
using tavisto::payload::File;
using tavisto::payload::ReadResult;
namespace payload = tavisto::payload;

File Named(const std::string& name, Bytes data) { return {name, std::move(data)}; }

Bytes Packed(const std::vector<File>& files) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(payload::Pack(files, &out, &error)) << error;
    return out;
}

// The bytes of an entry as the reader unpacks them; "refused" when it does not.
std::string Unpacked(const Bytes& p, const Entry& e, std::size_t* sunk = nullptr) {
    std::string out;
    const bool ok = payload::Unpack(p, e, [&](const std::uint8_t* data, std::size_t size) {
        out.append(reinterpret_cast<const char*>(data), size);
        return true;
    });
    if (sunk != nullptr) *sunk = out.size();
    return ok ? out : "refused";
}

// The payload with its final CRC-32 made right again after an edit, as a
// writer that means harm would make it.
void Reseal(Bytes* p) {
    const std::uint32_t crc = mdftest::ReferenceCrc32(Bytes(p->begin(), p->end() - 4));
    mdftest::PutLE(*p, p->size() - 4, crc, 4);
}

TEST(Payload, WhatIsPackedUnpacksByteForByte) {
    const Bytes big = testsupport::RandomBytes(300000, 3);  // several 64 KiB pieces
    const std::vector<File> files = {Named("Setup.exe", big), Named("oldpatch.mdf", Bytes(70000, 'a')),
                                     Named("empty.map", {})};
    const Bytes p = Packed(files);
    std::vector<Entry> entries;
    ASSERT_EQ(payload::ReadDirectory(p, &entries), ReadResult::kOk);
    ASSERT_EQ(entries.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(entries[i].name, files[i].name);
        EXPECT_EQ(entries[i].size, files[i].data.size());
        EXPECT_EQ(entries[i].crc, mdftest::ReferenceCrc32(files[i].data));
        EXPECT_EQ(Unpacked(p, entries[i]), std::string(files[i].data.begin(), files[i].data.end()));
    }
    EXPECT_LT(entries[1].packedSize, 1000u) << "not compressed";
    EXPECT_EQ(Packed(files), p) << "the same files packed twice differ";
}

TEST(Payload, ATruncatedOrChangedPayloadIsRefusedWhole) {
    const Bytes p = Packed({Named("Setup.exe", testsupport::RandomBytes(5000, 4))});
    std::vector<Entry> entries;
    for (std::size_t keep : {std::size_t{0}, std::size_t{7}, std::size_t{15}, p.size() / 2, p.size() - 1}) {
        SCOPED_TRACE(keep);
        const ReadResult r = payload::ReadDirectory(Bytes(p.begin(), p.begin() + static_cast<long>(keep)), &entries);
        EXPECT_EQ(r, keep >= 8 ? ReadResult::kTruncated : ReadResult::kMalformed);
        EXPECT_TRUE(entries.empty());
    }
    // Every single byte changed: refused (the length field says truncated or malformed).
    for (std::size_t at = 0; at < p.size(); at += 97) {
        Bytes changed = p;
        changed[at] ^= 0x01;
        EXPECT_NE(payload::ReadDirectory(changed, &entries), ReadResult::kOk) << "byte " << at;
    }
    Bytes changed = p;
    changed[p.size() / 2] ^= 0x40;
    EXPECT_EQ(payload::ReadDirectory(changed, &entries), ReadResult::kDamaged);
    // Zeros where the loader had no bytes: damaged, not read.
    Bytes zeroed = p;
    std::fill(zeroed.begin() + static_cast<long>(p.size() / 2), zeroed.end(), 0);
    EXPECT_EQ(payload::ReadDirectory(zeroed, &entries), ReadResult::kDamaged);
}

TEST(Payload, ADirectoryThatBreaksARuleIsRefusedEvenWithARightChecksum) {
    const Bytes good = Packed({Named("Setup.exe", Bytes(100, 's')), Named("names.lst", Bytes(50, 'n'))});
    const std::size_t first = 16, second = first + 13 + 9;  // the entries' fixed fields
    const struct {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        int size;
    } cases[] = {
        {"no files", 12, 0, 4},
        {"more files than a download holds", 12, 17, 4},
        {"more files than the directory has", 12, 3, 4},
        {"a file larger than the limit", first, payload::kMaxFileSize + 1, 4},
        {"a stream past the end", second + 8, 0x7FFFFFFF, 4},
        {"a name past the directory", second + 12, 200, 1},
        {"an empty name", first + 12, 0, 1},
        {"a separator in a name", first + 13 + 3, '\\', 1},
        {"a drive or stream colon", first + 13 + 5, ':', 1},
        {"the same name twice", second + 13, 'S', 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes p = good;
        if (std::string(c.what) == "the same name twice") {
            // names.lst -> Setup.exe is longer: give the second entry the first's name in other case.
            const std::string upper = "SETUP.EXE";
            std::copy(upper.begin(), upper.end(), p.begin() + static_cast<long>(second + 13));
        } else {
            mdftest::PutLE(p, c.at, c.value, c.size);
        }
        Reseal(&p);
        std::vector<Entry> entries;
        EXPECT_NE(payload::ReadDirectory(p, &entries), ReadResult::kOk);
        EXPECT_TRUE(entries.empty());
    }
}

TEST(Payload, NamesArePlainFileNamesOnly) {
    for (const char* name : {"Setup.exe", "oldpatch.mdf", "charset.map", "a", "x-1_2.lst"})
        EXPECT_TRUE(payload::IsPlainName(name)) << name;
    for (const char* name : {"", ".", "..", ".hidden", "trailing.", "a/b", "a\\b", "C:x", "a:stream", "CON", "nul.txt",
                             "com1.exe", "LPT9", "conin$", "with space", "\xC3\xA9t\xC3\xA9"})
        EXPECT_FALSE(payload::IsPlainName(name)) << name;
    EXPECT_FALSE(payload::IsPlainName(std::string(payload::kMaxNameLength + 1, 'a')));
    Bytes out;
    std::string error;
    EXPECT_FALSE(payload::Pack({Named("..", {})}, &out, &error));
    EXPECT_FALSE(payload::Pack({Named("a.txt", {}), Named("A.TXT", {})}, &out, &error));
    EXPECT_FALSE(payload::Pack({}, &out, &error));
}

// A stream that does not keep to its entry: never more than the entry's size
// reaches the sink, and it is refused.
TEST(Payload, AStreamThatDisagreesWithItsEntryIsRefused) {
    const Bytes bomb(4 << 20, 0);  // 4 MiB of zeros deflate to about 4 KiB
    const Bytes p = Packed({Named("Setup.exe", bomb)});
    std::vector<Entry> entries;
    ASSERT_EQ(payload::ReadDirectory(p, &entries), ReadResult::kOk);
    const struct {
        const char* what;
        void (*edit)(Entry*);
    } cases[] = {
        {"smaller than the stream", [](Entry* e) { e->size = 10; }},
        {"larger than the stream", [](Entry* e) { e->size += 1; }},
        {"another checksum", [](Entry* e) { e->crc ^= 1; }},
        {"a stream cut short", [](Entry* e) { e->packedSize -= 1; }},
        {"a stream with bytes after its end", [](Entry* e) { e->packedSize += 4; }},
        {"a stream past the payload", [](Entry* e) { e->packedAt = 0xFFFFFFF0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Entry e = entries[0];
        c.edit(&e);
        std::size_t sunk = 0;
        EXPECT_EQ(Unpacked(p, e, &sunk), "refused");
        EXPECT_LE(sunk, e.size);
    }
    // Garbage where the stream was.
    Bytes garbage = p;
    for (std::size_t i = 0; i < entries[0].packedSize; ++i) garbage[entries[0].packedAt + i] = 0xFF;
    EXPECT_EQ(Unpacked(garbage, entries[0]), "refused");
    // A sink that refuses stops the unpacking.
    int calls = 0;
    EXPECT_FALSE(payload::Unpack(p, entries[0], [&](const std::uint8_t*, std::size_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

}  // namespace
