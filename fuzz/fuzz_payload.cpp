// The single download's payload reader on fuzzed bytes, as the launcher meets
// a damaged download: the directory it accepts lies inside the input and
// keeps the name rules, and no entry unpacks to more bytes than it records.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace payload = tavisto::payload;
    const payload::ByteSpan input(data, size);
    std::vector<payload::Entry> entries;
    if (payload::ReadDirectory(input, &entries) != payload::ReadResult::kOk) {
        FUZZ_CHECK(entries.empty());
        return 0;
    }
    FUZZ_CHECK(!entries.empty() && entries.size() <= payload::kMaxFiles);
    for (const payload::Entry& e : entries) {
        FUZZ_CHECK(payload::IsPlainName(e.name));
        FUZZ_CHECK(e.packedAt <= size && e.packedSize <= size - e.packedAt);
        std::size_t sunk = 0;
        const bool ok = payload::Unpack(input, e, [&](const std::uint8_t*, std::size_t n) {
            sunk += n;
            FUZZ_CHECK(sunk <= e.size);
            return true;
        });
        FUZZ_CHECK(!ok || sunk == e.size);
    }
    return 0;
}
