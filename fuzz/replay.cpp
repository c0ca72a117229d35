// Runs a fuzz target's entry point over files and folders of inputs, so any
// compiler (and its sanitizers) replays the committed corpus without libFuzzer.
//
//   <target>_replay PATH...
//
// Exit 0 when every input ran; a failing check aborts as it does under
// libFuzzer, naming the input on stderr first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool RunOne(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: can't read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay: %s\n", path.c_str());
    // A copy of its own, so a read past the input is a sanitizer finding
    // rather than a read into the vector's spare capacity.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    input.shrink_to_fit();
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
        return 64;
    }
    std::size_t count = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path root(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(root, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(root, error))
                if (entry.is_regular_file()) files.push_back(entry.path());
            if (error) {
                std::fprintf(stderr, "replay: can't list %s\n", root.c_str());
                ok = false;
            }
            std::sort(files.begin(), files.end());  // the same order on every run
            for (const auto& f : files) {
                ok = RunOne(f) && ok;
                ++count;
            }
        } else {
            ok = RunOne(root) && ok;
            ++count;
        }
    }
    std::fprintf(stderr, "replay: %zu inputs%s\n", count, ok ? "" : ", some unreadable");
    return ok && count > 0 ? 0 : 1;
}
