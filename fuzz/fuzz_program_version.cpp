// The version strings of a program given as Setup.exe, on fuzzed bytes, as
// `tavisto bundle --setup` reads them.
//
// Whatever the bytes: no read outside them, and a value found is ASCII and
// no longer than the bytes could hold.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "program_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> program(data, data + size);
    for (const char* key : {"ProductName", "InternalName", "P"}) {
        const std::optional<std::string> value = tavisto::bundle::VersionString(program, key);
        if (!value) continue;
        FUZZ_CHECK(value->size() <= size / 2);
        for (const char c : *value) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80 && c != '\0');
    }
    return 0;
}
