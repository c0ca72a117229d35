// What the launcher of the single download shows and returns, and the names
// it makes; also read by the tests that drive it.
#pragma once

namespace tavisto::launcher {

// Each run unpacks into a folder of its own in the temporary folder:
// kFolderPrefix and 16 hexadecimal digits.
inline constexpr char kFolderPrefix[] = "tavisto-";
inline constexpr char kSetupName[] = "Setup.exe";

// The exit codes of the launcher's own failures; otherwise it exits with
// Setup.exe's exit code.
inline constexpr int kExitDamaged = 101;      // nothing unpacked, nothing run
inline constexpr int kExitCantUnpack = 102;   // the folder could not be made or written
inline constexpr int kExitCantStart = 103;    // Setup.exe did not start

// The messages, each followed by its reason where it has one.
inline constexpr char kTextDamaged[] =
    "This download is damaged or incomplete, so nothing was installed. Please download it again.";
inline constexpr char kTextCantUnpack[] = "The installer could not be unpacked, so nothing was installed.";
inline constexpr char kTextCantStart[] = "Setup.exe could not be started, so nothing was installed.";

}  // namespace tavisto::launcher
