// Authenticode signing of a Windows program with the vendor's certificate, by
// osslsigncode (SHA-256). The password is handed to it through its standard
// input, never on a command line, and never printed.
#pragma once

#include <string>

namespace tavisto::bundle {

struct SignOptions {
    std::string pkcs12;        // the certificate, its chain and key; empty: no signing
    std::string passwordFile;  // holds the password; empty: TAVISTO_SIGN_PASSWORD
    std::string timestampUrl;  // RFC 3161 server; empty: no time stamp
};

// True where this build can sign (it runs osslsigncode).
bool CanSign();

// Signs `path` in place: the signed program is written beside it and renamed
// over it, so on failure (false, with the reason) `path` is as it was.
bool SignProgram(const std::string& path, const SignOptions& options, std::string* error);

}  // namespace tavisto::bundle
