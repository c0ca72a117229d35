// The patch engine: checksums, the MDF format, applying a patch, reading a
// patch's header information. Results are codes; nothing here throws.
#pragma once

#include <cstdint>
#include <cstdio>

#include "crc32.h"
#include "mdf_format.h"

namespace tavisto::engine {

// Result of ApplyPatch.
using PatchResult = std::int16_t;

enum : PatchResult {
    kPatchBusy = -1,
    kPatchOk = 0,
    kPatchOutOfMemory = 1,
    kPatchCantOpenMdf = 2,
    kPatchInvalidMdf = 3,
    kPatchVersionMismatch = 4,
    kPatchIncorrectOld = 6,
    kPatchCantOpenOld = 7,
    kPatchCantCreateNew = 8,
    kPatchNewCorrupted = 9,
    kPatchSameFile = 10,
    kPatchAlreadyPatched = 11,
    kPatchWrongPassword = 12,
};

// The engine's fixed text of a result; "Unknown result!" for codes it never returns.
const char* PatchResultText(PatchResult result);

using ProgressCallback = void (*)();

// Registers the function the apply calls before operations 0, p, 2p, ...; the
// period takes effect with the next apply, the callback with its next call.
void SetProgressCallback(ProgressCallback callback, std::int16_t period);

// The same for a callback handed `context` on every call, so that the object
// that counts one apply's calls needs no global of its own (ProgressCalls in
// progress_calls.h). Either registration replaces the other.
using ProgressContextCallback = void (*)(void* context);
void SetProgressCallback(ProgressContextCallback callback, void* context, std::int16_t period);

// Makes NEW from OLD as the MDF file says, gives it the recorded times and
// verifies its checksum. Writes nothing but NEW, and NEW only once OLD has
// been verified. Returns -1 without touching anything while an apply runs.
PatchResult ApplyPatch(const char* patchPath, const char* oldPath, const char* newPath);

// ApplyPatch writing NEW into `newFile`, an empty file at `newPath` that the
// caller has just made, holds open for reading and writing and has not used
// yet: it is neither opened by name nor closed, its checks read it through
// `newFile`, and its times are set on it. The caller moves or removes it.
PatchResult ApplyPatchInto(const char* patchPath, const char* oldPath, const char* newPath, std::FILE* newFile);

// Header information of an MDF file, filled by ReadPatchInfo.
struct PatchInfo {
    char version[5];
    char infoText1[256];
    char infoText2[256];
    char ownerName[256];
    char infoText3[2048];
    std::uint32_t oldCrc;
    std::uint16_t blockSize;
    std::uint32_t operationCount;
    std::uint16_t passwordProtected;
};

enum : std::int16_t {
    kInfoRead = 1,
    kInfoCantOpen = 0,
    kInfoNotMdf = -1,
    kInfoVersionMismatch = -2,
};

// The 128-byte header of an MDF file as it stands, nothing checked; bytes the
// file can't deliver read as zeros, as ReadPatchInfo has them. False when the
// file can't be opened or is shorter than the header. For callers that show
// or compare the fields PatchInfo does not hold.
bool ReadPatchHeader(const char* path, mdf::MdfHeader* header);

// Reads the header and the header strings; see the result constants above.
// Never writes past a field: every text is cut to its field and terminated.
std::int16_t ReadPatchInfo(const char* path, PatchInfo* info);

// The same from an open stream at its position (standard input, say): reads
// the header and the header strings and nothing after them, so a patch
// arriving through a pipe costs no more than its header. `header`, when
// given, receives the 128-byte header as ReadPatchHeader gives it.
std::int16_t ReadPatchInfoFrom(std::FILE* stream, PatchInfo* info, mdf::MdfHeader* header = nullptr);

}  // namespace tavisto::engine
