#include "files.h"

#include <cstring>
#include <utility>

#include "runtime/runtime.h"

namespace tavisto::cli {

namespace rt = tavisto::runtime;

namespace {

const char* KindText(rt::PathKind kind) {
    switch (kind) {
        case rt::PathKind::kFolder: return "a folder";
        case rt::PathKind::kDevice: return "a device";
        case rt::PathKind::kFifo: return "a FIFO";
        case rt::PathKind::kSocket: return "a socket";
        default: return "not a regular file";
    }
}

}  // namespace

bool ResolveOutput(const Command& command, const char* role, const char* path, OutputPath* out) {
    out->given = path;
    out->written = rt::FollowLinks(path);
    const rt::PathKind kind = rt::KindOf(out->written.c_str());
    if (kind != rt::PathKind::kNone && kind != rt::PathKind::kFile) {
        UsageError(&command, std::string(role) + " '" + path + "' is " + KindText(kind) +
                                 "; only a regular file is written");
        return false;
    }
    out->exists = kind == rt::PathKind::kFile;
    return true;
}

bool RefuseSpecialInput(const Command& command, const char* role, const char* path) {
    const rt::PathKind kind = rt::KindOf(path);
    if (kind == rt::PathKind::kNone || kind == rt::PathKind::kFile || kind == rt::PathKind::kFolder) return true;
    UsageError(&command, std::string(role) + " '" + path + "' is " + KindText(kind) + "; only a regular file is read" +
                             (std::strcmp(role, "PATCH") == 0 ? " ('-' reads the patch from standard input)" : ""));
    return false;
}

int RefuseExisting(const Command& command, const char* role, const OutputPath& output) {
    return UsageError(&command, std::string(role) + " '" + output.given +
                                    "' exists; -f, --force allows replacing it");
}

bool ReadAll(std::FILE* stream, std::vector<std::uint8_t>* out, std::string* error) {
    out->clear();
    std::uint8_t buffer[64 * 1024];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) out->insert(out->end(), buffer, buffer + got);
    if (std::ferror(stream)) {
        *error = rt::StreamReason();
        return false;
    }
    return true;
}

bool IsStreamedInput(const char* operand) {
    return IsStandardStream(operand) || rt::KindOf(operand) == rt::PathKind::kFifo;
}

bool SpoolInput(const char* operand, rt::Temporary* out) {
    const bool standardInput = IsStandardStream(operand);
    rt::File pipe;
    if (standardInput) {
        rt::SetBinaryMode(stdin);
    } else if (!(pipe = rt::OpenPipeRead(operand))) {
        Fail(std::string("opening ") + operand + ": " + rt::StreamReason());
        return false;
    }
    std::FILE* const in = standardInput ? stdin : pipe.get();
    const std::string name = standardInput ? std::string("standard input") : operand;
    rt::Temporary file = rt::Temporary::FileInTemporaryFolder("tavisto-stdin-");
    if (file.empty()) {
        Fail("creating a temporary file for standard input: " + rt::SystemReason());
        return false;
    }
    rt::File f = rt::OpenWrite(file.path().c_str());
    if (!f) {
        Fail("writing " + file.path() + ": " + rt::StreamReason());
        return false;
    }
    std::uint8_t buffer[64 * 1024];
    std::size_t got;
    std::string error;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (std::fwrite(buffer, 1, got, f.get()) != got) {
            error = "writing " + file.path() + ": " + rt::StreamReason();
            break;
        }
    }
    if (error.empty() && std::ferror(in)) error = "reading " + name + ": " + rt::StreamReason();
    if (!f.Close() && error.empty()) error = "writing " + file.path() + ": " + rt::StreamReason();
    if (!error.empty()) {
        Fail(error);
        return false;
    }
    *out = std::move(file);
    return true;
}

}  // namespace tavisto::cli
