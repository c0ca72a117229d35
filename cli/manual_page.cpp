// tavisto_manual TEMPLATE PAGE: writes the manual page PAGE from TEMPLATE,
// with the options of each command made from the same rows as its help. A
// line ".\" @options COMMAND" in TEMPLATE becomes that command's options,
// ".\" @options" alone the tool's own; every other line is copied. Run by the
// build (cmake/packaging.cmake); exits 1, writing nothing, when a command
// with options has no such line or a line names no command.
#include <cstdio>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

namespace {

namespace cli = tavisto::cli;

constexpr std::string_view kPlaceholder = ".\\\" @options";
constexpr std::size_t kPageWidth = 76;

// Text as roff shows it: a backslash as itself, a word that begins with a
// hyphen (an option, a negative number) in minus signs, and no line taken for
// a request.
std::string Roff(std::string_view text) {
    std::string out;
    bool inOption = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 0 || text[i - 1] == ' ' || text[i - 1] == '(') inOption = c == '-';
        if (c == '\\')
            out += "\\e";
        else if (c == '-' && inOption)
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// ".BR \-q ", " \-\-quiet", ".BI \-\-owner " TEXT"", ".B \-\-json"
std::string TagLine(const cli::Option& o) {
    const std::string value = o.TakesValue() ? " \" \\fI" + Roff(o.value) + "\\fR\"" : std::string();
    if (!o.letter.empty()) return ".BR " + Roff(o.letter) + " \", \" " + Roff(o.name) + value;
    if (o.TakesValue()) return ".BI " + Roff(o.name) + " \" " + Roff(o.value) + "\"";
    return ".B " + Roff(o.name);
}

void WriteOptions(std::span<const cli::Option> options, bool heading, std::ostream& out) {
    if (heading) out << ".PP\n" << Roff(cli::OptionsHeading(options)) << "\n";
    for (const cli::Option& o : options) {
        out << ".TP\n" << TagLine(o) << "\n";
        for (const std::string& line : cli::WrapWords(cli::OptionText(o), 0, 0, kPageWidth)) out << Roff(line) << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: tavisto_manual TEMPLATE PAGE\n", stderr);
        return 64;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "tavisto_manual: can't read %s\n", argv[1]);
        return 1;
    }
    std::map<std::string, int> written;  // command name ("" for the tool) to its placeholders
    std::ostringstream page;
    bool ok = true;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(kPlaceholder, 0) != 0) {
            page << line << "\n";
            continue;
        }
        std::string name = line.substr(kPlaceholder.size());
        name.erase(0, name.find_first_not_of(' '));
        ++written[name];
        if (name.empty()) {
            WriteOptions(cli::ToolOptions(), false, page);
            continue;
        }
        const cli::Command* command = cli::FindCommand(name);
        if (command == nullptr || command->options.empty()) {
            std::fprintf(stderr, "tavisto_manual: %s: no command '%s' with options\n", argv[1], name.c_str());
            ok = false;
            continue;
        }
        WriteOptions(command->options, true, page);
    }
    std::vector<std::string> wanted = {""};
    for (const cli::Command* c : cli::AllCommands())
        if (!c->options.empty()) wanted.push_back(c->name);
    for (const std::string& name : wanted) {
        if (written[name] == 1) continue;
        std::fprintf(stderr, "tavisto_manual: %s: the options of %s are written %d times, not once\n", argv[1],
                     name.empty() ? "tavisto" : ("tavisto " + name).c_str(), written[name]);
        ok = false;
    }
    if (!ok) return 1;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << page.str();
    out.close();
    if (!out) {
        std::fprintf(stderr, "tavisto_manual: can't write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
