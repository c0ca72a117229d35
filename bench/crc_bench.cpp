// Checksum throughput over one file in the page cache: FileCrc32 beside
// zlib's crc32() over read() of the same file in the same chunks, read()
// alone, and memcpy of the same number of bytes; then the folding methods on
// a buffer in cache. Prints a summary with the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crc32.h"
#include "crc32_methods.h"

namespace engine = tavisto::engine;

namespace {

using engine::detail::Crc32Method;

// The chunk FileCrc32 reads in; the peers get the same.
constexpr std::size_t kChunk = 256 * 1024;

std::string g_path;
std::size_t g_size = 0;

std::size_t FileSize(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// Reads the whole file in kChunk pieces, handing each to fold.
template <typename Fold>
bool ReadChunks(const std::string& path, Fold fold) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    static std::vector<unsigned char> buffer(kChunk);
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) fold(buffer.data(), static_cast<std::size_t>(got));
    ::close(fd);
    return got == 0;
}

void Finish(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void BM_FileCrc32(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(engine::FileCrc32(g_path.c_str()));
    Finish(state, g_size);
}

// fold(crc, chunk, size) over every chunk that read() delivers.
template <typename Fold>
void OverRead(benchmark::State& state, Fold fold) {
    for (auto _ : state) {
        std::uint32_t crc = 0;
        if (!ReadChunks(g_path, [&](const unsigned char* p, std::size_t n) { crc = fold(crc, p, n); }))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(crc);
    }
    Finish(state, g_size);
}

std::uint32_t Zlib(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}
std::uint32_t Tables(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    return engine::detail::Crc32BufferWith(Crc32Method::kTables, p, n, crc);
}
std::uint32_t NoChecksum(std::uint32_t crc, const unsigned char*, std::size_t n) {
    return crc + static_cast<std::uint32_t>(n);
}

// The same number of bytes copied between two buffers of the file's size.
void BM_Memcpy(benchmark::State& state) {
    std::unique_ptr<unsigned char[]> from(new unsigned char[g_size]);
    std::unique_ptr<unsigned char[]> to(new unsigned char[g_size]);
    std::memset(from.get(), 0x5A, g_size);
    std::memset(to.get(), 0, g_size);
    for (auto _ : state) {
        std::memcpy(to.get(), from.get(), g_size);
        benchmark::ClobberMemory();
    }
    Finish(state, g_size);
}

// Methods over one chunk that stays in cache: the arithmetic alone.
std::vector<unsigned char>& CachedChunk() {
    static std::vector<unsigned char> chunk = [] {
        std::vector<unsigned char> c(kChunk);
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
        return c;
    }();
    return chunk;
}

void BM_BufferMethod(benchmark::State& state, Crc32Method method) {
    const auto& chunk = CachedChunk();
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::detail::Crc32BufferWith(method, chunk.data(), chunk.size(), 0));
    Finish(state, kChunk);
}

void BM_BufferZlib(benchmark::State& state) {
    const auto& chunk = CachedChunk();
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, chunk.data(), static_cast<uInt>(chunk.size())));
    Finish(state, kChunk);
}

// Shows only the median of each benchmark's repetitions, without colours
// (the output goes to a log too), and keeps it for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> medians;
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians.push_back(run);
                bytesPerSecond_[run.run_name.function_name] = run.counters.at("bytes_per_second").value;
            }
        ConsoleReporter::ReportRuns(medians);
    }
    double Get(const std::string& name) const {
        const auto it = bytesPerSecond_.find(name);
        return it == bytesPerSecond_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> bytesPerSecond_;
};

void Line(const SummaryReporter& r, const char* name, const char* label, double zlib) {
    const double v = r.Get(name);
    std::printf("  %-46s %7.2f GB/s  %5.2f x zlib\n", label, v / 1e9, zlib > 0 ? v / zlib : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavisto_bench_crc [benchmark options] FILE\n");
        return 64;
    }
    g_path = argv[1];
    g_size = FileSize(g_path);
    if (g_size == 0) {
        std::fprintf(stderr, "tavisto_bench_crc: cannot read %s\n", g_path.c_str());
        return 1;
    }
    const bool clmul = engine::detail::Crc32MethodAvailable(Crc32Method::kClmul);
    // Each file pass is tens of milliseconds: a few repetitions give a stable
    // median. Timed in wall time: FileCrc32 reads a large file on several
    // threads, whose work the calling thread's CPU time would leave out.
    auto add = [](const char* name, auto fn) {
        return benchmark::RegisterBenchmark(name, fn)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    };
    add("FileCrc32", BM_FileCrc32);
    add("zlib_crc32_over_read", [](benchmark::State& s) { OverRead(s, Zlib); });
    add("slicing16_over_read", [](benchmark::State& s) { OverRead(s, Tables); });
    add("read_only", [](benchmark::State& s) { OverRead(s, NoChecksum); });
    add("memcpy", BM_Memcpy);
    add("buffer_zlib", BM_BufferZlib)->Unit(benchmark::kMicrosecond);
    add("buffer_slicing16", [](benchmark::State& s) { BM_BufferMethod(s, Crc32Method::kTables); })
        ->Unit(benchmark::kMicrosecond);
    if (clmul)
        add("buffer_clmul", [](benchmark::State& s) { BM_BufferMethod(s, Crc32Method::kClmul); })
            ->Unit(benchmark::kMicrosecond);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double zlib = reporter.Get("zlib_crc32_over_read");
    const double zlibBuffer = reporter.Get("buffer_zlib");
    std::printf("\nChecksum of %s (%zu bytes, page cache), wall time, medians of 7; chunks of %zu KiB:\n",
                g_path.c_str(), g_size, kChunk / 1024);
    std::printf("  FileCrc32 uses: %s\n", clmul ? "carry-less multiplication (PCLMULQDQ)" : "slicing by 16");
    Line(reporter, "FileCrc32", "FileCrc32", zlib);
    Line(reporter, "zlib_crc32_over_read", "zlib crc32() over read()", zlib);
    Line(reporter, "slicing16_over_read", "slicing-by-16 over read()", zlib);
    Line(reporter, "read_only", "read() alone, no checksum", zlib);
    Line(reporter, "memcpy", "memcpy of as many bytes, buffer to buffer", zlib);
    std::printf("In-cache %zu KiB buffer, the arithmetic alone:\n", kChunk / 1024);
    Line(reporter, "buffer_zlib", "zlib crc32()", zlibBuffer);
    Line(reporter, "buffer_slicing16", "slicing by 16", zlibBuffer);
    if (clmul) Line(reporter, "buffer_clmul", "carry-less multiplication", zlibBuffer);
    const double ratio = zlib > 0 ? reporter.Get("FileCrc32") / zlib : 0.0;
    std::printf("FileCrc32 / zlib over read(): %.2f (target >= 2.0) %s\n", ratio, ratio >= 2.0 ? "met" : "NOT MET");
    return 0;
}
