// The header texts of a patch (ownerName, infoText1 to 3) as text. The format
// gives them no character set, so one rule decides for both the text and
// the JSON output: bytes that are valid UTF-8 are taken as UTF-8, any other
// text is taken as Windows-1252 (the set the installer's Windows shows).
#pragma once

#include <string>
#include <string_view>

namespace tavisto::cli {

// True when the bytes are well-formed UTF-8: no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view bytes);

// The text as UTF-8 by the rule above. Every result is valid UTF-8. The five
// bytes Windows-1252 leaves undefined become U+0081, U+008D, U+008F, U+0090
// and U+009D, as Windows itself reads them.
std::string HeaderTextAsUtf8(std::string_view bytes);

// The text for one line of a terminal: as above, with line breaks, tabs and
// the other control characters shown as escapes (\n, \r, \t, \xNN, \uNNNN),
// so a hostile patch can't move the cursor or forge further lines.
std::string HeaderTextLine(std::string_view bytes);

}  // namespace tavisto::cli
