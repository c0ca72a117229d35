// Patch authoring: making MDF 1.50 files from OLD and NEW, and checking a
// patch against every consistency rule of the format. The engine only reads
// patches; this library writes them. Results are values; nothing here throws
// across the interface.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavisto::maker {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Called now and then with the work done so far out of the total: done never
// falls, the total stays the same, and the last call has done == total.
using MakeProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

inline constexpr std::size_t kMaxShortTextLength = 255;  // ownerName, infoText1, infoText2
// The largest NEW a patch describes: newSize is 32 bits wide.
inline constexpr std::uint64_t kMaxNewSize = 0xFFFFFFFFu;

// Block sizes chosen from when none is given, by trials on samples of NEW
// (see ChoosePlan): not every size is tried, and the one whose estimated
// patch is smallest wins. Executables with changed addresses favour the small
// ones, near-identical files the large ones.
inline constexpr std::uint16_t kBlockSizeCandidates[] = {4,  5,  6,  7,  8,  9,  10, 11, 12,  13,
                                                         14, 15, 16, 20, 24, 32, 48, 64, 128, 256};

struct PatchFields {
    std::string ownerName;
    std::string infoText1;
    std::string infoText2;
    std::string infoText3;
    std::int32_t accessTime = 0;
    std::int32_t modifyTime = 0;
};

// A header string longer than its field: which one, its name as the
// maker's messages give it, and the rest of the sentence, which a caller
// with names of its own for the fields can put after those.
struct FieldTooLong {
    std::string PatchFields::*field;
    const char* name;     // "ownerName", "infoText1", "infoText2", "infoText3"
    std::string problem;  // "is 256 bytes; at most 255 fit"
};
std::optional<FieldTooLong> FirstFieldTooLong(const PatchFields& fields);

// False, with the reason, when a header string is longer than its field.
bool FieldsFit(const PatchFields& fields, std::string* error);

// False, with the reason, when blockSize is past 256 (0 asks for a choice).
bool BlockSizeFits(unsigned blockSize, std::string* error);

struct EncodeStats {
    std::uint16_t blockSize = 0;
    std::uint32_t copyOld = 0, patchOld = 0, seekOld = 0, copyLiteral = 0;
    std::uint64_t controlBytes = 0;
    std::uint64_t dataBytes = 0;
};

struct MadePatch {
    bool ok = false;
    std::string error;  // why not, when !ok
    Bytes patch;
    EncodeStats stats;
};

// The patch that turns OLD into NEW exactly. blockSize 0 chooses among the
// candidates above; otherwise it must be 1 to 256. Deterministic: the same inputs give
// the same bytes. Memory and time grow linearly with the input sizes.
MadePatch MakePatch(ByteView oldData, ByteView newData, const PatchFields& fields,
                       unsigned blockSize = 0, const MakeProgress& progress = {});

struct MakeOptions {
    unsigned blockSize = 0;  // 0: chosen
    PatchFields fields;      // the times are taken from timesFrom (or NEW)
    std::string timesFrom;   // empty: NEW's own times
};

struct MakeResult {
    bool ok = false;
    bool usageError = false;  // an option out of range, not a file problem
    std::string error;
    std::uint64_t patchSize = 0;
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    EncodeStats stats;
    std::string temporaryPath;  // where PATCH was written before it took its name
};

// True when PATCH names OLD or NEW (as strings ignoring case, or on disk),
// which MakePatchFile refuses.
bool NamesAnInput(const char* oldPath, const char* newPath, const char* patchPath);

// Reads OLD and NEW, makes the patch, applies it in memory to prove that NEW
// comes out exactly, and only then gives PATCH its name (the patch goes to a
// new file of its own beside PATCH while it is proved, is read back, and is
// renamed, so a failure never leaves a partial patch under the final name
// and never touches a file it did not make).
MakeResult MakePatchFile(const char* oldPath, const char* newPath, const char* patchPath,
                         const MakeOptions& options, const MakeProgress& progress = {});

// One broken consistency rule, by the name of the rule (for example
// "blockSize", "controlLength", "newCrc") and a sentence for a person.
struct CheckProblem {
    std::string rule;
    std::string message;
};

struct CheckReport {
    std::vector<CheckProblem> problems;
    std::uint64_t fileSize = 0;
    bool headerRead = false;  // the header fields below are the file's
    std::uint16_t blockSize = 0;
    std::uint32_t newSize = 0, newCrc = 0, oldCrc = 0;
    std::uint32_t operationCount = 0, controlLength = 0, dataOffset = 0;
    bool passwordProtected = false;
    // What decoding the control stream found (as far as it could go).
    bool decoded = false;  // every operation was decoded
    std::uint32_t operationsDecoded = 0;
    std::uint32_t copyOld = 0, patchOld = 0, seekOld = 0, copyLiteral = 0;
    std::uint64_t controlBitsUsed = 0;
    std::uint64_t dataBytesUsed = 0;
    // Against OLD, when one was given.
    bool oldGiven = false;
    std::uint64_t oldSize = 0;
    std::uint32_t oldFileCrc = 0;  // OLD's own CRC-32, once the header was read
    bool newProduced = false;  // NEW was produced in full from OLD
    std::uint64_t producedSize = 0;
    std::uint32_t producedCrc = 0;

    bool sound() const { return problems.empty(); }
};

// Checks a patch held in memory; with OLD also the OLD checksum, every OLD
// range, and the NEW it produces (in memory, nothing written). Trusts no
// field: every loop and allocation is bounded by the bytes the file holds.
CheckReport CheckPatch(ByteView patch, const ByteView* oldData = nullptr);

// The same on files, each read through fixed windows (4 MiB, and 1 MiB of
// the control stream), so memory does not grow with PATCH or OLD. oldPath may be
// null. False with the reason when a file can't be opened or is no regular
// file; a read failing part way shows as the problems it causes.
bool CheckPatchFiles(const char* patchPath, const char* oldPath, CheckReport* report, std::string* error);

}  // namespace tavisto::maker
