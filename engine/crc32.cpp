#include "crc32.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "../platform/runtime/runtime.h"

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;
constexpr int kSlices = 16;

using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

// tables[0] is the standard table; tables[k][n] is the register after n is
// followed by k zero bytes, which lets 16 bytes fold in one step.
constexpr Tables MakeTables() {
    Tables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t r = n;
        for (int k = 0; k < 8; ++k) r = (r & 1u) ? (r >> 1) ^ kPolynomial : r >> 1;
        t[0][n] = r;
    }
    for (int k = 1; k < kSlices; ++k)
        for (std::uint32_t n = 0; n < 256; ++n)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
    return t;
}

constexpr Tables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u);
static_assert(kTables[0][128] == 0xEDB88320u);
static_assert(kTables[0][255] == 0x2D02EF8Du);

inline std::uint32_t Load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);  // the host is little-endian (see mdf_format.h)
    return v;
}

// Works on the register (the complemented value).
std::uint32_t FoldRegister(std::uint32_t r, const unsigned char* p, std::size_t n) {
    const auto& t = kTables;
    while (n >= 16) {
        const std::uint32_t a = Load32(p) ^ r;
        const std::uint32_t b = Load32(p + 4);
        const std::uint32_t c = Load32(p + 8);
        const std::uint32_t d = Load32(p + 12);
        r = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
            t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += 16;
        n -= 16;
    }
    while (n--) r = t[0][(r ^ *p++) & 0xFFu] ^ (r >> 8);
    return r;
}

}  // namespace

std::uint32_t Crc32TableEntry(std::uint8_t n) { return kTables[0][n]; }

std::uint32_t Crc32Update(int byte, std::uint32_t crc) {
    std::uint32_t r = ~crc;
    r = kTables[0][(r ^ static_cast<std::uint32_t>(byte)) & 0xFFu] ^ (r >> 8);
    return ~r;
}

std::uint32_t Crc32Buffer(const void* data, std::size_t size, std::uint32_t crc) {
    return ~FoldRegister(~crc, static_cast<const unsigned char*>(data), size);
}

std::uint32_t FileCrc32(const char* path) {
    std::FILE* f = tavisto::runtime::OpenRead(path);
    if (f == nullptr) return 0;
    // Large unbuffered reads go straight into our buffer; memory stays constant.
    std::setvbuf(f, nullptr, _IONBF, 0);
    constexpr std::size_t kChunk = 256 * 1024;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunk]);
    std::uint32_t r = ~0u;
    if (buffer) {
        std::size_t got;
        while ((got = std::fread(buffer.get(), 1, kChunk, f)) > 0) r = FoldRegister(r, buffer.get(), got);
    } else {
        int c;
        while ((c = std::fgetc(f)) != EOF) r = kTables[0][(r ^ static_cast<unsigned>(c)) & 0xFFu] ^ (r >> 8);
    }
    std::fclose(f);
    return ~r;
}

std::uint32_t StringCrc32(const char* text) {
    return Crc32Buffer(text, std::strlen(text), 0);
}

std::uint32_t KeyHash(const char* text) {
    std::uint32_t h = 0;
    std::uint32_t i = 0;
    for (const char* p = text; *p != '\0'; ++p, ++i) h = Crc32Update(*p, h) ^ i;
    return h;
}
