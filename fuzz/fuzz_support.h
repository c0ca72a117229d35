// Shared by the fuzz targets: a scratch folder per process for the files the
// file-based engine API needs, and a check that aborts so libFuzzer keeps the
// input that broke it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzz::Fail(#cond, __FILE__, __LINE__))

// One folder per process, so parallel and forked runs never share files; the
// same paths are reused by every input. On tmpfs when there is one: the
// engine opens and closes several files per input.
class ScratchDir {
public:
    static const ScratchDir& Get() {
        static const ScratchDir dir;
        return dir;
    }
    std::string Path(const char* name) const { return root_ + "/" + name; }

    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

private:
    ScratchDir() {
        std::string base = "/tmp";
        if (const char* env = std::getenv("TAVISTO_FUZZ_TMP"); env != nullptr && *env != '\0')
            base = env;
        else if (::access("/dev/shm", W_OK) == 0)
            base = "/dev/shm";
        std::string pattern = base + "/tavisto-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp for the scratch folder", __FILE__, __LINE__);
        root_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string root_;
};

inline void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

// The whole file; false when it cannot be opened.
inline bool ReadFile(const std::string& path, Bytes* out) {
    out->clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + got);
    std::fclose(f);
    return true;
}

// CRC-32 by its own table, not the engine's: the checks compare against it.
inline std::uint32_t Crc32(const Bytes& data) {
    static const auto table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t r = 0xFFFFFFFFu;
    for (std::uint8_t b : data) r = table[(r ^ b) & 0xFFu] ^ (r >> 8);
    return ~r;
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The first 128 bytes of an MDF file as its readers see them: bytes the file
// does not have read as zeros.
inline Bytes HeaderOf(const std::uint8_t* data, std::size_t size) {
    Bytes h(128, 0);
    for (std::size_t i = 0; i < size && i < h.size(); ++i) h[i] = data[i];
    return h;
}

}  // namespace fuzz
