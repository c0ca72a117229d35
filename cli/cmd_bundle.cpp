// tavisto bundle --earlier-demo OLD1 --current-demo OLD2 --full NEW
//                --side-files DIR --out DIR [options]
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "bundle.h"
#include "bundle_output.h"
#include "commands.h"
#include "files.h"
#include "header_text.h"
#include "install_procedure.h"
#include "make_options.h"

namespace tavisto::cli {
namespace {

namespace bundle = tavisto::bundle;

// The time the zip records: SOURCE_DATE_EPOCH when it is set, else the full
// build's modification time. False when it is set but no number of seconds.
bool ReadSourceDateEpoch(std::optional<std::int64_t>* out) {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == '\0') return true;
    std::uint64_t v = 0;
    if (!ParseNumber(epoch, INT64_MAX, &v)) return false;
    *out = static_cast<std::int64_t>(v);
    return true;
}

constexpr Option kEarlierDemoOption{"--earlier-demo", {}, "OLD1", "the earlier demo build", true};
constexpr Option kCurrentDemoOption{"--current-demo", {}, "OLD2", "the current demo build", true};
constexpr Option kFullOption{"--full", {}, "NEW", "the full build", true};
constexpr Option kSideFilesOption{"--side-files", {}, "DIR", "the folder of the four side files", true};
constexpr Option kOutOption{"--out", {}, "DIR", "the installer folder to make", true};
constexpr Option kSetupOption{"--setup", {}, "FILE",
                              "the installer program (default: the Setup.exe beside the tavisto program)"};
constexpr Option kZipOption{"--zip", {}, "ZIP",
    "also write ZIP, a zip of the folder: its files in name order, each with one time (SOURCE_DATE_EPOCH, "
    "digits only, or else NEW's modification time), nothing else"};
constexpr Option kDownloadOption{"--download", {}, "FILE",
    "also write FILE, the single download: one Windows program, the launcher with the folder packed into "
    "it, which unpacks the folder where only administrators can write, runs Setup.exe there and removes it "
    "again"};
constexpr Option kLauncherOption{"--launcher", {}, "FILE",
                                 "the launcher (default: the launcher.exe beside the tavisto program)"};
constexpr Option kSignOption{"--sign", {}, "PKCS12",
    "sign the folder's Setup.exe, and the download once the folder is in it (Authenticode, SHA-256, by "
    "osslsigncode) with the certificate and key in PKCS12; the password comes from --sign-password-file or "
    "the environment variable TAVISTO_SIGN_PASSWORD, never the command line"};
constexpr Option kSignPasswordFileOption{"--sign-password-file", {}, "FILE", "the file that holds that password"};
constexpr Option kTimestampUrlOption{"--timestamp-url", {}, "URL", "an RFC 3161 time-stamp server for the signature"};

constexpr std::array kBundleOwnOptions = {
    kEarlierDemoOption, kCurrentDemoOption, kFullOption,     kSideFilesOption, kOutOption,
    kSetupOption,       kZipOption,         kDownloadOption, kLauncherOption,  kSignOption,
    kSignPasswordFileOption, kTimestampUrlOption,
};

constexpr auto kBundleOptions =
    JoinOptions(kBundleOwnOptions, kMakeOptions,
                std::array{kForceOption.Saying("replace an existing zip or download"),
                           kQuietOption.Saying("no progress bar and no summary"),
                           kVerboseOption.Saying("also say each step: the patches made, the proof")});

int RunBundle(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kBundleCommand, argc, argv, &args)) return kExitUsage;
    if (!args.operands.empty()) return UsageError(&kBundleCommand, "bundle takes no operands");
    bundle::Request q;
    std::string zipGiven, downloadGiven;
    Verbosity verbosity = Verbosity::kNormal;
    if (!ReadVerbosity(kBundleCommand, args, &verbosity)) return kExitUsage;
    if (!ReadMakeOptions(kBundleCommand, args, &q.make)) return kExitUsage;
    const std::pair<const Option&, std::string*> values[] = {
        {kEarlierDemoOption, &q.earlier},     {kCurrentDemoOption, &q.current},
        {kFullOption, &q.full},               {kSideFilesOption, &q.sideFiles},
        {kOutOption, &q.out},                 {kSetupOption, &q.setup},
        {kZipOption, &q.zip},                 {kDownloadOption, &q.download},
        {kLauncherOption, &q.launcher},       {kSignOption, &q.sign.pkcs12},
        {kSignPasswordFileOption, &q.sign.passwordFile}, {kTimestampUrlOption, &q.sign.timestampUrl}};
    for (const auto& [option, text] : values) {
        const auto value = args.Value(option.name);
        // An empty value would quietly mean the current folder.
        if (value && value->empty()) return UsageError(&kBundleCommand, std::string(option.name) + " needs a value");
        if (value) *text = std::string(*value);
    }
    for (const auto& [option, path] :
         {std::pair{&kEarlierDemoOption, &q.earlier}, std::pair{&kCurrentDemoOption, &q.current},
          std::pair{&kFullOption, &q.full}, std::pair{&kSetupOption, &q.setup},
          std::pair{&kLauncherOption, &q.launcher}})
        if (!path->empty() && !RefuseSpecialInput(kBundleCommand, std::string(option->name).c_str(), path->c_str()))
            return kExitUsage;
    // OUT by its own name; a trailing separator names no folder.
    while (q.out.size() > 1 && (q.out.back() == '/' || q.out.back() == '\\')) q.out.pop_back();
    const struct {
        const char* role;
        const char* what;
        std::string* path;
        std::string* given;
    } outputs[] = {{"ZIP", "zip", &q.zip, &zipGiven}, {"FILE", "download", &q.download, &downloadGiven}};
    for (const auto& output : outputs) {
        if (output.path->empty()) continue;
        if (bundle::LiesInside(q.out, *output.path))
            return UsageError(&kBundleCommand, std::string("the ") + output.what + " can't go inside OUT");
        OutputPath resolved;
        if (!ResolveOutput(kBundleCommand, output.role, output.path->c_str(), &resolved)) return kExitUsage;
        if (resolved.exists && !args.Has(kForceOption.name))
            return RefuseExisting(kBundleCommand, output.role, resolved);
        *output.path = resolved.written;
        *output.given = resolved.given;
    }
    if (!q.zip.empty() && !q.download.empty() && std::filesystem::path(q.zip) == std::filesystem::path(q.download))
        return UsageError(&kBundleCommand, "the zip and the download can't be one file");
    if (!q.zip.empty() && !ReadSourceDateEpoch(&q.zipTime))
        return UsageError(&kBundleCommand, std::string("SOURCE_DATE_EPOCH must be a number of seconds since 1970 "
                                                       "(digits only), not '") +
                                               std::getenv("SOURCE_DATE_EPOCH") + "'");
    if (q.sign.pkcs12.empty() && (!q.sign.passwordFile.empty() || !q.sign.timestampUrl.empty()))
        return UsageError(&kBundleCommand, "--sign-password-file and --timestamp-url go with --sign");
    if (!q.sign.pkcs12.empty() && !bundle::CanSign())
        return UsageError(&kBundleCommand, "this build of tavisto can't sign; sign Setup.exe with signtool first");
    // Setup.exe, and a download's launcher, by default those beside the tavisto program.
    const auto beside = [](std::string* path, const char* name, const char* how) {
        if (!path->empty()) return true;
        const std::string own = install::OwnProgramFolder();
        if (own.empty()) Fail(std::string("can't tell the folder of the tavisto program; name ") + how + " FILE");
        *path = own + name;
        return !own.empty();
    };
    if (!beside(&q.setup, bundle::kSetupName, "the installer program with --setup") ||
        (!q.download.empty() && !beside(&q.launcher, bundle::kLauncherName, "the launcher with --launcher")))
        return kExitFailure;
    if (q.download.empty() && !q.launcher.empty())
        return UsageError(&kBundleCommand, "--launcher goes with --download");

    q.vendorShown = HeaderTextLine(q.make.fields.ownerName);

    TextBundleProgress progress(verbosity);
    bundle::Made made;
    const bundle::Result result = bundle::MakeBundle(q, progress, &made);
    progress.End();
    if (result.outcome == bundle::Outcome::kBadOption) return UsageError(&kBundleCommand, result.message);
    if (result.outcome != bundle::Outcome::kMade) return ReportFailure(result);
    if (verbosity == Verbosity::kQuiet) return kExitOk;
    PrintMade(q, zipGiven, downloadGiven, made);
    return FlushOutput() ? kExitOk : kExitOutput;
}

}  // namespace

const Command kBundleCommand = {
    "bundle",
    "--out DIR [options]",
    "make the installer folder a customer receives, and prove it",
    "Makes OUT, the installer folder a customer receives: \"oldpatch.mdf\" (the\n"
    "earlier demo build OLD1 to the full build NEW) and \"newpatch.mdf\" (the\n"
    "current demo build OLD2 to NEW), made as make makes them, the installer\n"
    "program Setup.exe, and the side files notes.doc, names.lst, default.map\n"
    "and charset.map from DIR (each must be there; anything else in DIR is\n"
    "reported and not copied). Before it says so, the folder proves itself:\n"
    "each patch checks against its demo build, and for each demo build the\n"
    "install procedure, run on scratch copies of the folder and of the demo\n"
    "build, must give NEW byte for byte with its recorded times, copy the side\n"
    "files and delete both patches. Builds that can't make a working installer\n"
    "are refused: two demo builds with the same CRC-32 (both patches would fit;\n"
    "Setup.exe would always apply oldpatch.mdf), a demo build equal to NEW, NEW\n"
    "with a demo build's CRC-32. The folder is made beside OUT and renamed into\n"
    "place, so a failure leaves no partial folder; an existing OUT must be an\n"
    "empty folder. A progress bar is shown on standard error when it is a\n"
    "terminal; a summary of the sizes goes to standard output. A download or a\n"
    "Setup.exe that is not signed is warned about on standard error.\n",
    kBundleOptions,
    "  0   OUT (and the zip and the download) made and proved\n"
    "  1   a file can't be read or written, a side file is missing or no\n"
    "      file, OUT is not an empty folder, the launcher can't take the\n"
    "      folder, or Setup.exe or the download could not be signed (nothing\n"
    "      is left then)\n"
    "  2   refused: the builds can't make a working installer, or the\n"
    "      program named Setup.exe is not the installer (its version\n"
    "      resource must name the product Tavisto Installer, InternalName\n"
    "      TAVISTO) (nothing is written)\n"
    "  3   the folder failed its proof (nothing is left)\n"
    "  64  usage error: options, a text past its limit, the zip or the\n"
    "      download inside OUT, ZIP or FILE no regular file or existing\n"
    "      without --force, a build, --setup or --launcher a FIFO, a device\n"
    "      or a socket\n"
    "  74  standard output could not be written (after OUT was made)\n",
    RunBundle,
};

}  // namespace tavisto::cli
