// Whole-file reads and writes for the tests. Paths are narrow strings as the
// code under test takes them (on Windows in the ANSI code page, as the A
// functions read them) or, on Windows, UTF-16 for names that page can't spell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

#ifdef _WIN32
inline std::filesystem::path FilePath(const std::string& path) {
    const int n = ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    return wide;
}
inline std::filesystem::path FilePath(const std::wstring& path) { return path; }
#else
inline std::filesystem::path FilePath(const std::string& path) { return path; }
#endif

// What ReadAll gives for a file it can't open, so that a failing comparison says so.
inline constexpr std::string_view kMissing = "<missing>";

// True when a regular file is at the path (a folder reads as nothing).
inline bool IsFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The file's bytes, the first `limit` of them at most; kMissing when it can't
// be opened for reading.
template <typename Path>
std::string ReadAll(const Path& path, std::size_t limit = SIZE_MAX) {
    if (!IsFile(FilePath(path))) return std::string(kMissing);
    std::ifstream in(FilePath(path), std::ios::binary);
    if (!in) return std::string(kMissing);
    std::string content;
    char buffer[65536];
    while (content.size() < limit && in.read(buffer, sizeof buffer).gcount() > 0)
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (content.size() > limit) content.resize(limit);
    return content;
}

// The file's bytes; none when it can't be opened (Exists tells the two apart).
template <typename Path>
Bytes ReadBytes(const Path& path) {
    if (!IsFile(FilePath(path))) return {};
    std::ifstream in(FilePath(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the file anew with exactly these bytes; false when that failed.
template <typename Path>
[[nodiscard]] bool WriteAll(const Path& path, std::string_view content) {
    std::ofstream out(FilePath(path), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    return !out.fail();
}
template <typename Path>
[[nodiscard]] bool WriteAll(const Path& path, const Bytes& bytes) {
    return WriteAll(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// True when something (a file or a folder) is at the path.
template <typename Path>
bool Exists(const Path& path) {
    std::error_code ec;
    return std::filesystem::exists(FilePath(path), ec);
}

}  // namespace testsupport
