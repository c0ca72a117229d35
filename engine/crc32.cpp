#include "crc32.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "crc32_methods.h"
#include "runtime/runtime.h"

// Carry-less multiplication is an x86 instruction; GCC and clang can compile it
// into single functions and leave the rest of the program for any processor.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define TAVISTO_CRC_CLMUL 1
#include <immintrin.h>
#else
#define TAVISTO_CRC_CLMUL 0
#endif

namespace tavisto::engine {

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

// Works on the register (the complemented value).
std::uint32_t FoldTables(std::uint32_t r, const unsigned char* p, std::size_t n) {
    const auto& t = kTables;
    while (n >= 16) {
        const std::uint32_t a = le::Load32(p) ^ r;
        const std::uint32_t b = le::Load32(p + 4);
        const std::uint32_t c = le::Load32(p + 8);
        const std::uint32_t d = le::Load32(p + 12);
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

#if TAVISTO_CRC_CLMUL

// x^n mod P in the normal (unreflected) bit order, P = x^32 + 0x04C11DB7.
constexpr std::uint32_t PowerModP(int n) {
    std::uint32_t r = 1;
    for (int i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    return r;
}

constexpr std::uint32_t Reflect32(std::uint32_t v) {
    std::uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        if ((v >> i) & 1u) r |= 1u << (31 - i);
    return r;
}

// Multiplier that moves one 64-bit half of a 16-byte lane `bytes` further on
// in the message: x^(8 bytes +- 32) mod P, reflected like the data, and one bit
// up because the product of two reflected 64-bit values comes out one bit low.
constexpr std::uint64_t FoldConstant(int exponent) {
    return std::uint64_t{Reflect32(PowerModP(exponent))} << 1;
}
// First half of a lane (the earlier bytes, higher powers) and second half,
// for folding by 64 bytes (four lanes in flight) and by 16 bytes.
constexpr std::uint64_t kFold64First = FoldConstant(64 * 8 + 32);
constexpr std::uint64_t kFold64Second = FoldConstant(64 * 8 - 32);
constexpr std::uint64_t kFold16First = FoldConstant(16 * 8 + 32);
constexpr std::uint64_t kFold16Second = FoldConstant(16 * 8 - 32);
// The values published with the method for this polynomial.
static_assert(kFold64First == 0x154442BD4u && kFold64Second == 0x1C6E41596u);
static_assert(kFold16First == 0x1751997D0u && kFold16Second == 0x0CCAA009Eu);

#define TAVISTO_CLMUL_TARGET __attribute__((target("sse2,pclmul")))

TAVISTO_CLMUL_TARGET inline __m128i LoadLane(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The lane moved forward by the constants' distance, added to the data there.
TAVISTO_CLMUL_TARGET inline __m128i FoldLane(__m128i lane, __m128i constants, __m128i data) {
    const __m128i first = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i second = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(first, second), data);
}

// Folds the message forward 16 bytes at a time, so that only its last 16
// bytes stay to be reduced; those and the tail go through the tables.
TAVISTO_CLMUL_TARGET std::uint32_t FoldClmul(std::uint32_t r, const unsigned char* p, std::size_t n) {
    if (n < 64) return FoldTables(r, p, n);
    const __m128i by64 = _mm_set_epi64x(static_cast<long long>(kFold64Second),
                                        static_cast<long long>(kFold64First));
    const __m128i by16 = _mm_set_epi64x(static_cast<long long>(kFold16Second),
                                        static_cast<long long>(kFold16First));
    // The register enters as if added to the first four bytes.
    __m128i x0 = _mm_xor_si128(LoadLane(p), _mm_cvtsi32_si128(static_cast<int>(r)));
    __m128i x1 = LoadLane(p + 16);
    __m128i x2 = LoadLane(p + 32);
    __m128i x3 = LoadLane(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = FoldLane(x0, by64, LoadLane(p));
        x1 = FoldLane(x1, by64, LoadLane(p + 16));
        x2 = FoldLane(x2, by64, LoadLane(p + 32));
        x3 = FoldLane(x3, by64, LoadLane(p + 48));
        p += 64;
        n -= 64;
    }
    __m128i x = FoldLane(x0, by16, x1);
    x = FoldLane(x, by16, x2);
    x = FoldLane(x, by16, x3);
    while (n >= 16) {
        x = FoldLane(x, by16, LoadLane(p));
        p += 16;
        n -= 16;
    }
    unsigned char last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    return FoldTables(FoldTables(0, last, sizeof last), p, n);
}

bool ClmulAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("pclmul");
}

#else

bool ClmulAvailable() { return false; }

#endif

using FoldFunction = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

FoldFunction Method(detail::Crc32Method method) {
#if TAVISTO_CRC_CLMUL
    if (method == detail::Crc32Method::kClmul) return &FoldClmul;
#endif
    (void)method;
    return &FoldTables;
}

// The fastest method this processor has, decided once.
std::uint32_t FoldRegister(std::uint32_t r, const unsigned char* p, std::size_t n) {
    static const FoldFunction best = Method(ClmulAvailable() ? detail::Crc32Method::kClmul
                                                             : detail::Crc32Method::kTables);
    return best(r, p, n);
}

// Polynomials over GF(2) modulo P in the register's reflected bit order:
// bit 31 is the coefficient of x^0.
constexpr std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (int i = 0; i < 32; ++i) {
        if (a & (0x80000000u >> i)) product ^= b;
        b = (b & 1u) ? (b >> 1) ^ kPolynomial : b >> 1;  // b times x
    }
    return product;
}

// x^(2^k) mod P for k = 0 to 63.
constexpr std::array<std::uint32_t, 64> MakePowers() {
    std::array<std::uint32_t, 64> p{};
    p[0] = 0x40000000u;  // x
    for (int k = 1; k < 64; ++k) p[k] = MultiplyModP(p[k - 1], p[k - 1]);
    return p;
}
constexpr std::array<std::uint32_t, 64> kPowers = MakePowers();

// The register after `bytes` zero bytes: r times x^(8 bytes) mod P.
std::uint32_t ShiftRegister(std::uint32_t r, std::uint64_t bytes) {
    for (int k = 3; bytes != 0 && k < 64; ++k, bytes >>= 1)
        if (bytes & 1u) r = MultiplyModP(r, kPowers[k]);
    return r;
}

constexpr std::size_t kFileChunk = 256 * 1024;

// Files from this size on are checksummed in ranges, one thread each; below
// it a thread costs more than it saves.
constexpr std::uint64_t kParallelFrom = 4u << 20;
constexpr std::uint64_t kMinRange = 2u << 20;
constexpr unsigned kMaxRanges = 8;

struct RangeSum {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // UINT64_MAX: to the end of the file
    std::uint64_t got = 0;     // bytes read
    std::uint32_t r = 0;       // register over them, from 0
    bool ok = false;           // had its buffer
};

// The buffers of the ranges; tests make them fail.
detail::RangeBufferAllocator g_rangeBuffer = nullptr;

unsigned char* NewRangeBuffer() {
    return g_rangeBuffer != nullptr ? g_rangeBuffer(kFileChunk) : new (std::nothrow) unsigned char[kFileChunk];
}

// Reads by position only: on Windows a read at an offset moves the file
// pointer the handle shares, so nothing here may rely on it.
void SumRangeWith(std::FILE* f, RangeSum* range, unsigned char* buffer, std::size_t size) {
    while (range->got < range->length) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, range->length - range->got));
        const std::size_t got = tavisto::runtime::ReadAt(f, range->offset + range->got, buffer, want);
        range->r = FoldRegister(range->r, buffer, got);
        range->got += got;
        if (got < want) break;
    }
}

void SumRange(std::FILE* f, RangeSum* range) {
    std::unique_ptr<unsigned char[]> buffer(NewRangeBuffer());
    if (!buffer) return;
    range->ok = true;
    SumRangeWith(f, range, buffer.get(), kFileChunk);
}

// The register of the whole file from per-range registers read in parallel.
// A range that came short (the end of the file or a read error) ends the sum
// there, as the one-pass read would. False when a range could not run.
bool FoldRanges(std::FILE* f, std::uint64_t size, unsigned count, std::uint32_t* r) {
    std::vector<RangeSum> ranges(count);
    const std::uint64_t step = (size / count + kFileChunk - 1) / kFileChunk * kFileChunk;
    for (unsigned k = 0; k < count; ++k) {
        ranges[k].offset = std::min<std::uint64_t>(size, k * step);
        ranges[k].length = k + 1 < count ? std::min<std::uint64_t>(step, size - ranges[k].offset) : UINT64_MAX;
    }
    std::vector<std::thread> threads;
    for (unsigned k = 1; k < count; ++k) {
        try {
            threads.emplace_back(SumRange, f, &ranges[k]);
        } catch (const std::system_error&) {
            SumRange(f, &ranges[k]);  // no thread to be had: here, then
        }
    }
    SumRange(f, &ranges[0]);
    for (std::thread& t : threads) t.join();
    std::uint32_t total = ~0u;
    for (const RangeSum& range : ranges) {
        if (!range.ok) return false;
        total = ShiftRegister(total, range.got) ^ range.r;
        if (range.got < range.length) break;
    }
    *r = total;
    return true;
}

unsigned RangesFor(std::uint64_t size) {
    if (size < kParallelFrom || !ClmulAvailable()) return 1;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::uint64_t>({cores, kMaxRanges, size / kMinRange}));
}

// The register over the whole of an open file from its first byte, wherever
// its position stands.
std::uint32_t SumOpenFile(std::FILE* f, unsigned ranges) {
    std::uint32_t r = ~0u;
    const std::int64_t size = tavisto::runtime::SizeOf(f);
    // Memory stays constant; without the large buffer a small one does.
    std::unique_ptr<unsigned char[]> large;
    unsigned char small[4096];
    const auto buffer = [&](std::size_t* n) {
        if (!large) large.reset(new (std::nothrow) unsigned char[kFileChunk]);
        *n = large ? kFileChunk : sizeof small;
        return large ? large.get() : small;
    };
    std::size_t n = 0;
    if (size >= 0) {
        if (ranges == 0) ranges = RangesFor(static_cast<std::uint64_t>(size));
        if (ranges > 1 && FoldRanges(f, static_cast<std::uint64_t>(size), ranges, &r)) return r;
        RangeSum whole;
        whole.length = UINT64_MAX;
        whole.r = ~0u;
        unsigned char* const into = buffer(&n);
        SumRangeWith(f, &whole, into, n);
        return whole.r;
    }
    // A pipe or a device has no positions: read on from where it stands.
    std::setvbuf(f, nullptr, _IONBF, 0);
    unsigned char* const into = buffer(&n);
    std::size_t got;
    while ((got = std::fread(into, 1, n, f)) > 0) r = FoldRegister(r, into, got);
    return r;
}

std::uint32_t FileCrc32In(const char* path, unsigned ranges) {
    const tavisto::runtime::File file = tavisto::runtime::OpenRead(path);
    if (!file) return 0;
    return ~SumOpenFile(file.get(), ranges);
}

}  // namespace

namespace detail {

std::uint32_t Crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    // Both finished values: undo the complements, shift the first past the
    // second's bytes, add the second's register from 0.
    const std::uint32_t secondFromZero = ~second ^ ShiftRegister(~0u, secondLength);
    return ~(ShiftRegister(~first, secondLength) ^ secondFromZero);
}

void SetRangeBufferAllocator(RangeBufferAllocator allocator) { g_rangeBuffer = allocator; }

std::uint32_t FileCrc32InRanges(const char* path, unsigned ranges) {
    return FileCrc32In(path, ranges < 1 ? 1 : ranges);
}

bool Crc32MethodAvailable(Crc32Method method) {
    return method == Crc32Method::kTables || ClmulAvailable();
}

std::uint32_t Crc32BufferWith(Crc32Method method, const void* data, std::size_t size, std::uint32_t crc) {
    if (!Crc32MethodAvailable(method)) method = Crc32Method::kTables;
    return ~Method(method)(~crc, static_cast<const unsigned char*>(data), size);
}

}  // namespace detail

std::uint32_t Crc32TableEntry(std::uint8_t n) { return kTables[0][n]; }

std::uint32_t Crc32Update(int byte, std::uint32_t crc) {
    std::uint32_t r = ~crc;
    r = kTables[0][(r ^ static_cast<std::uint32_t>(byte)) & 0xFFu] ^ (r >> 8);
    return ~r;
}

std::uint32_t Crc32Buffer(const void* data, std::size_t size, std::uint32_t crc) {
    return ~FoldRegister(~crc, static_cast<const unsigned char*>(data), size);
}

std::uint32_t FileCrc32(const char* path) { return FileCrc32In(path, 0); }

std::uint32_t OpenFileCrc32(std::FILE* file) { return ~SumOpenFile(file, 0); }

std::uint32_t StringCrc32(const char* text) {
    return Crc32Buffer(text, std::strlen(text), 0);
}

std::uint32_t KeyHash(const char* text) {
    std::uint32_t h = 0;
    std::uint32_t i = 0;
    for (const char* p = text; *p != '\0'; ++p, ++i) h = Crc32Update(*p, h) ^ i;
    return h;
}

std::string Crc32Text(std::uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
    return text;
}

}  // namespace tavisto::engine
