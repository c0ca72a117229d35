#include "authenticode.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/runtime.h"

namespace tavisto::bundle {

namespace rt = tavisto::runtime;

bool CanSign() { return rt::CanRunPrograms(); }

bool SignProgram(const std::string& path, const SignOptions& options, std::string* error) {
    std::string password;
    if (!options.passwordFile.empty()) {
        std::vector<std::uint8_t> bytes;
        if (!rt::ReadWholeFile(options.passwordFile.c_str(), &bytes, error)) return false;
        password.assign(bytes.begin(), bytes.end());
    } else if (const char* fromEnvironment = std::getenv("TAVISTO_SIGN_PASSWORD")) {
        password = fromEnvironment;
    } else {
        *error = "no password for " + options.pkcs12 + ": give --sign-password-file or set TAVISTO_SIGN_PASSWORD";
        return false;
    }
    if (password.size() > 4096) {
        *error = "the password for " + options.pkcs12 + " is longer than 4096 bytes";
        return false;
    }
    const std::string signedPath = path + ".signing";
    std::vector<std::string> args = {"osslsigncode", "sign", "-h", "sha256", "-pkcs12", options.pkcs12,
                                     "-readpass", "/dev/stdin", "-in", path, "-out", signedPath};
    if (!options.timestampUrl.empty()) args.insert(args.end(), {"-ts", options.timestampUrl});
    rt::RemoveFile(signedPath.c_str());
    const int status = rt::RunProgram(args, password);
    if (status != 0 || !rt::ReplaceFileAtomically(signedPath.c_str(), path.c_str())) {
        rt::RemoveFile(signedPath.c_str());
        *error = status == -1 ? "can't run osslsigncode (is it installed?) to sign " + path
                              : "osslsigncode could not sign " + path + " with " + options.pkcs12;
        return false;
    }
    return true;
}

}  // namespace tavisto::bundle
