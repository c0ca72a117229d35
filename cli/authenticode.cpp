#include "authenticode.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include "runtime.h"

namespace tavisto::cli {

#ifdef _WIN32

bool CanSign() { return false; }

bool SignProgram(const std::string&, const SignOptions&, std::string* error) {
    *error = "signing runs osslsigncode, which this build of tavisto does not; sign Setup.exe with signtool first";
    return false;
}

#else

bool CanSign() { return true; }

namespace {

// Runs osslsigncode with `args`, its standard input from `input` (a file
// descriptor), its standard output discarded; its exit status, or -1.
int RunSigner(std::vector<std::string> args, int input) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int started = posix_spawnp(&pid, "osslsigncode", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool SignProgram(const std::string& path, const SignOptions& options, std::string* error) {
    const char* password = std::getenv("TAVISTO_SIGN_PASSWORD");
    if (options.passwordFile.empty() && password == nullptr) {
        *error = "no password for " + options.pkcs12 + ": give --sign-password-file or set TAVISTO_SIGN_PASSWORD";
        return false;
    }
    const std::string signedPath = path + ".signing";
    std::vector<std::string> args = {"osslsigncode", "sign", "-h", "sha256", "-pkcs12", options.pkcs12,
                                     "-readpass", "/dev/stdin", "-in", path, "-out", signedPath};
    if (!options.timestampUrl.empty()) args.insert(args.end(), {"-ts", options.timestampUrl});
    runtime::DeleteFile(signedPath.c_str());

    int status;
    if (!options.passwordFile.empty()) {
        const int file = ::open(options.passwordFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            *error = "can't open " + options.passwordFile;
            return false;
        }
        status = RunSigner(args, file);
        ::close(file);
    } else {
        // The password through a pipe; a signer that ends early must not end us.
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            *error = "can't hand the password to osslsigncode";
            return false;
        }
        struct sigaction ignore {}, old {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &old);
        const std::string text = password;
        // More than a pipe holds would wait for a reader that is not there yet.
        if (text.size() > 4096) {
            ::close(pipe[0]);
            ::close(pipe[1]);
            ::sigaction(SIGPIPE, &old, nullptr);
            *error = "TAVISTO_SIGN_PASSWORD is too long";
            return false;
        }
        const bool written = ::write(pipe[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(pipe[1]);
        status = written ? RunSigner(args, pipe[0]) : -1;
        ::close(pipe[0]);
        ::sigaction(SIGPIPE, &old, nullptr);
    }
    if (status != 0 || !runtime::ReplaceFile(signedPath.c_str(), path.c_str())) {
        runtime::DeleteFile(signedPath.c_str());
        *error = status == -1 ? "can't run osslsigncode (is it installed?) to sign " + path
                              : "osslsigncode could not sign " + path + " with " + options.pkcs12;
        return false;
    }
    return true;
}

#endif

}  // namespace tavisto::cli
