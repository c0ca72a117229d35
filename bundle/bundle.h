// The installer folder a customer receives, made from the product's builds
// and proved before anything is shipped, with its zip and its single
// download: what `tavisto bundle` does, without its options and its output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "authenticode.h"
#include "maker.h"

namespace tavisto::bundle {

// The installer program's name in the folder, and the launcher's; both are
// found beside the tavisto program unless named.
inline constexpr const char* kSetupName = "Setup.exe";
inline constexpr const char* kLauncherName = "launcher.exe";

struct Request {
    std::string earlier, current, full;    // the earlier and the current demo build, the full build
    std::string sideFiles;                 // the folder of the four side files
    std::string out;                       // the folder to make: nothing there yet, or an empty folder
    std::string setup;                     // the installer program
    std::string zip;                       // where the zip goes; empty: no zip
    std::string download, launcher;        // where the download goes (empty: none), the launcher it is made of
    std::optional<std::int64_t> zipTime;   // the zip's one time; none: the full build's modification time
    maker::MakeOptions make;               // how both patches are made
    SignOptions sign;                      // no pkcs12: nothing is signed
    std::string vendorShown;               // the patches' vendor as the proof's messages show it
};

// How a run ends. A failure leaves nothing of the run behind.
enum class Outcome {
    kMade,
    kFailed,     // a file can't be read or written, a side file is missing, OUT is in the way, signing failed
    kRefused,    // the builds can't make a working installer, or the program given as Setup.exe is none
    kUnproved,   // the folder was made but failed its proof
    kBadOption,  // the maker refused the make options
};

struct Result {
    Outcome outcome = Outcome::kMade;
    std::string message;  // why it was not made
};

// What was made, in bytes.
struct Made {
    std::uint64_t fullSize = 0, oldPatchSize = 0, newPatchSize = 0, setupSize = 0, sideSize = 0;
    std::uint64_t zipSize = 0, launcherSize = 0, downloadSize = 0;
    bool setupSigned = false, downloadSigned = false;
};

// What a run tells as it goes; each does nothing unless overridden.
class BundleProgress {
public:
    virtual ~BundleProgress() = default;
    // Something left out or worth knowing; the run goes on.
    virtual void Warn(const std::string& /*text*/) {}
    // The inputs passed their checks: the work starts.
    virtual void Begin() {}
    // 0 to 100 of the work.
    virtual void Percent(int /*percent*/) {}
    // A patch is made: its name, the demo build it upgrades (as the messages
    // name it: "earlier demo build") and its path, and that build's size.
    virtual void PatchMade(const char* /*name*/, const char* /*demo*/, const std::string& /*demoPath*/,
                           std::uint64_t /*demoSize*/) {}
    // Each demo build upgraded in scratch copies of the folder.
    virtual void Proved() {}
    // The work is done; the results go into place next.
    virtual void Done() {}
};

// Refuses builds that can't make a working installer, makes both patches,
// fills the folder, proves it, writes the zip and the download, and only then
// renames them all into place.
Result MakeBundle(const Request& request, BundleProgress& progress, Made* made);

// True when a file at `file` would lie in the folder `folder` or below it,
// both taken as absolute paths with the links that exist followed.
bool LiesInside(const std::string& folder, const std::string& file);

}  // namespace tavisto::bundle
