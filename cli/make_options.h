// make's text and block-size options, which bundle takes too: one set of
// rows, one reader.
#pragma once

#include <array>
#include <string>

#include "commands.h"
#include "maker.h"

namespace tavisto::cli {

inline constexpr Option kBlockSizeOption{
    "--block-size", {}, "N",
    "block length, 1 to 256 (default: of 4 to 16, 20, 24, 32, 48, 64, 128 and 256 the one whose patch is smallest, "
    "as estimated on samples of NEW)"};
inline constexpr Option kOwnerOption{"--owner", {}, "TEXT", "ownerName, at most 255 bytes"};
inline constexpr Option kInfo1Option{"--info1", {}, "TEXT", "infoText1, at most 255 bytes"};
inline constexpr Option kInfo2Option{"--info2", {}, "TEXT", "infoText2, at most 255 bytes"};
inline constexpr Option kInfo3Option{"--info3", {}, "TEXT", "infoText3, at most 2047 bytes"};
inline constexpr Option kTimesFromOption{
    "--times-from", {}, "FILE",
    "record FILE's access and modification times, which the installer gives NEW (default: NEW's own)"};

// The rows, in the order the help lists them.
inline constexpr std::array kMakeOptions = {kBlockSizeOption, kOwnerOption, kInfo1Option,
                                            kInfo2Option,     kInfo3Option, kTimesFromOption};

// Reads those of them that were given into `options`. False after reporting
// a usage error.
bool ReadMakeOptions(const Command& command, const Arguments& args, maker::MakeOptions* options);

// The warning for an OLD (named `old` in it) past the reach of a jump, which
// makes the patch larger; every command that makes patches gives it.
void WarnPastSeekLimit(const std::string& old, std::uint64_t oldSize);

}  // namespace tavisto::cli
