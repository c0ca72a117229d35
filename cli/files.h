// The files the tool reads and writes besides what the engine and the maker
// do themselves: which outputs are ours to write, files it makes for its own
// use, and "-" for standard input and output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "runtime/runtime.h"

namespace tavisto::cli {

// An output the tool writes (apply's NEW, make's PATCH): only a regular file,
// or nothing yet, is ours. Symbolic links are followed, so the file they point
// to is written and the link stays a link.
struct OutputPath {
    std::string given;    // as named on the command line
    std::string written;  // where the file is written: the links followed
    bool exists = false;  // a regular file is there now
};

// Refuses an output that exists and is no regular file (a device, a FIFO, a
// socket, a folder) before anything is written. `role` is the operand's name
// in the help ("NEW"). False after reporting the usage error.
bool ResolveOutput(const Command& command, const char* role, const char* path, OutputPath* out);

// Refuses an input that is a FIFO, a device or a socket (/dev/null
// included) before anything opens it: opening a FIFO waits for a writer, and
// none of them holds a file to patch. A regular file, a folder or nothing
// there passes, for the command to report in its own words. `role` is the
// operand's name in the help ("OLD"). False after reporting the usage error.
bool RefuseSpecialInput(const Command& command, const char* role, const char* path);

// The usage error for an output that exists when --force is not given.
int RefuseExisting(const Command& command, const char* role, const OutputPath& output);

// True for the operand "-": standard input or output.
inline bool IsStandardStream(const char* operand) { return operand[0] == '-' && operand[1] == '\0'; }

// An input read once, front to back, that can't be sought or read twice:
// "-" (standard input) or a FIFO (as a shell's <(command) gives).
bool IsStreamedInput(const char* operand);

// Copies a streamed input into a new temporary file (removed on an
// interrupt too), for readers that take a path; a FIFO is opened without
// waiting for a writer. False after reporting why.
bool SpoolInput(const char* operand, runtime::Temporary* out);

// Reads all of a stream. False, with the system's reason, on a read error.
bool ReadAll(std::FILE* stream, std::vector<std::uint8_t>* out, std::string* error);

}  // namespace tavisto::cli
