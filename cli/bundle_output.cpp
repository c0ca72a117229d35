#include "bundle_output.h"

#include <cstdio>

#include "install_results.h"
#include "make_options.h"
#include "runtime/runtime.h"

namespace tavisto::cli {

namespace {

constexpr int kExitRefused = 2;   // the builds can't make a working installer
constexpr int kExitUnproved = 3;  // the folder was made but did not prove itself

double PercentOf(std::uint64_t part, std::uint64_t whole) {
    return whole != 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// SmartScreen and Smart App Control treat unsigned downloads as untrusted, and
// the administrator prompt names no publisher for them.
void WarnUnsigned(const bundle::Request& q, const std::string& downloadGiven, const bundle::Made& made) {
    constexpr const char* kWhy = ": Windows SmartScreen and Smart App Control treat unsigned programs from the "
                                 "internet as untrusted; sign it with --sign (docs/release.md)";
    if (!q.download.empty() && !made.downloadSigned)
        Fail("warning: the download " + downloadGiven + " is not signed" + kWhy);
    if (!made.setupSigned) Fail("warning: Setup.exe in " + q.out + " is not signed" + kWhy);
}

}  // namespace

void TextBundleProgress::Warn(const std::string& text) { Fail(text); }

void TextBundleProgress::Begin() {
    bar_.emplace(stderr, verbosity_ != Verbosity::kQuiet && runtime::IsTerminal(stderr));
}

void TextBundleProgress::PatchMade(const char* name, const char* demo, const std::string& demoPath,
                                   std::uint64_t demoSize) {
    WarnPastSeekLimit(std::string("the ") + demo, demoSize);
    if (verbosity_ == Verbosity::kVerbose) Step(std::string("made ") + name + " from the " + demo + " " + demoPath);
}

void TextBundleProgress::Proved() {
    if (verbosity_ == Verbosity::kVerbose)
        Step("proved: each patch checks against its demo build, and installing each demo build in a scratch copy "
             "gives the full build");
}

int ReportFailure(const bundle::Result& result) {
    Fail(result.message);
    if (result.outcome == bundle::Outcome::kRefused) return kExitRefused;
    PrintCause();
    return result.outcome == bundle::Outcome::kUnproved ? kExitUnproved : kExitFailure;
}

void PrintMade(const bundle::Request& q, const std::string& zipGiven, const std::string& downloadGiven,
               const bundle::Made& made) {
    std::string names =
        bundle::kSetupName + std::string(", ") + install::kFirstPatchName + ", " + install::kSecondPatchName;
    for (const char* side : install::kSideFileNames) names += std::string(", ") + side;
    std::printf("%s: %s; proved\n", q.out.c_str(), names.c_str());
    std::printf("  %-12s  %10llu bytes  %5.1f %% of NEW  earlier demo build to full build\n", install::kFirstPatchName,
                static_cast<unsigned long long>(made.oldPatchSize), PercentOf(made.oldPatchSize, made.fullSize));
    std::printf("  %-12s  %10llu bytes  %5.1f %% of NEW  current demo build to full build\n", install::kSecondPatchName,
                static_cast<unsigned long long>(made.newPatchSize), PercentOf(made.newPatchSize, made.fullSize));
    std::printf("  %-12s  %10llu bytes%s\n", bundle::kSetupName, static_cast<unsigned long long>(made.setupSize),
                made.setupSigned ? ", signed" : "");
    std::printf("  side files    %10llu bytes\n", static_cast<unsigned long long>(made.sideSize));
    if (!q.zip.empty())
        std::printf("%s: %llu bytes\n", zipGiven.c_str(), static_cast<unsigned long long>(made.zipSize));
    if (!q.download.empty())
        std::printf("%s: %llu bytes, the launcher's %llu and the folder packed%s\n", downloadGiven.c_str(),
                    static_cast<unsigned long long>(made.downloadSize),
                    static_cast<unsigned long long>(made.launcherSize), made.downloadSigned ? ", signed" : "");
    WarnUnsigned(q, downloadGiven, made);
}

}  // namespace tavisto::cli
