// What a Windows program says it is: the strings of its version resource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavisto::bundle {

// The value of the string `key` in the version resource of `program` (its
// StringFileInfo's VALUE "key", "value"), found as the resource compiler lays
// a String out: its length, the value's length and the text type, then the
// key in UTF-16LE with its terminator, zeros to a 32-bit boundary, the value.
// None when the program has no such string. Characters past ASCII read as
// '?'. Reads only inside `program`, whatever its bytes.
std::optional<std::string> VersionString(const std::vector<std::uint8_t>& program, std::string_view key);

}  // namespace tavisto::bundle
