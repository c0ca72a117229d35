#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/runtime.h"

namespace tavisto::cli {

const std::vector<const Command*>& AllCommands() {
    // Built on the first call and kept for the whole run. It holds addresses only, so the commands
    // stay in their own files and can be compared by pointer, as PrintOverview does.
    static const std::vector<const Command*> table = {
        &kInfoCommand,
        &kApplyCommand,
        &kCrcCommand,
        &kMakeCommand,
        &kCheckCommand,
        &kInstallCommand,
        &kBundleCommand,
        &kHelpCommand,
    };
    return table;
}

const Command* FindCommand(std::string_view name) {
    for (const Command* c : AllCommands())
        if (name == c->name) return c;
    // Names must match exactly, case included; there are no abbreviations.
    return nullptr;
}

namespace {

constexpr const char kGeneralExitCodes[] =
    "  0   success\n"
    "  64  usage error: unknown command or option, missing or extra operands\n"
    "  70  internal error: a result the tool cannot account for\n"
    "  74  standard output could not be written\n"
    "\n"
    "An interrupt (SIGINT, SIGTERM, SIGHUP, SIGPIPE; on Windows Ctrl+C or\n"
    "closing the console) removes every temporary file and folder the command\n"
    "made, and the command ends as the signal ends it (status 128 + the\n"
    "signal's number in a shell). A broken pipe with SIGPIPE ignored is exit 74.\n";

// Measures one text column over all commands; the member pointer picks the column, which must not
// be null in any row. The result is an int because the '*' width of printf takes one.
int Widest(const char* Command::*text) {
    std::size_t width = 0;
    for (const Command* c : AllCommands()) width = std::max(width, std::strlen(c->*text));
    return static_cast<int>(width);
}

constexpr const char kUsageLines[] =
    "Usage: tavisto COMMAND [ARGUMENTS]\n"
    "       tavisto --help | --version\n"
    "\n"
    "Commands:\n";

constexpr Option kToolOptions[] = {
    {"--help", "-h", {}, "show the short overview; after a command, that command's help"},
    {"--version", {}, {}, "print the version"},
    {"--", {}, {}, "after a command: the arguments that follow are operands"},
};

constexpr std::size_t kWidestTag = 20;  // the text of a longer tag starts after it, not in the column

}  // namespace

std::span<const Option> ToolOptions() { return kToolOptions; }

std::string OptionTag(const Option& option) {
    std::string tag;
    if (!option.letter.empty()) tag.append(option.letter).append(", ");
    tag.append(option.name);
    if (option.TakesValue()) tag.append(" ").append(option.value);
    return tag;
}

std::string OptionText(const Option& option) {
    return std::string(option.help) + (option.required ? " (required)" : "");
}

std::string OptionsHeading(std::span<const Option> options) {
    const bool values = std::any_of(options.begin(), options.end(), [](const Option& o) { return o.TakesValue(); });
    return values ? "Options (those with a value also as --name=VALUE):" : "Options:";
}

std::vector<std::string> WrapWords(std::string_view text, std::size_t used, std::size_t indent, std::size_t width) {
    std::vector<std::string> lines(1);
    std::size_t column = used;
    bool lineHasWords = false;
    for (std::size_t start = 0; (start = text.find_first_not_of(' ', start)) != std::string_view::npos;) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view word = text.substr(start, end - start);
        if (lineHasWords && column + 1 + word.size() > width) {
            lines.emplace_back(indent, ' ');
            column = indent;
            lineHasWords = false;
        }
        if (lineHasWords) {
            lines.back() += ' ';
            ++column;
        }
        lines.back() += word;
        column += word.size();
        lineHasWords = true;
        start = end;
    }
    return lines;
}

void PrintOptions(std::span<const Option> options, std::FILE* out) {
    std::size_t tagWidth = 0;
    for (const Option& o : options)
        if (const std::size_t w = OptionTag(o).size(); w <= kWidestTag) tagWidth = std::max(tagWidth, w);
    const std::size_t column = 2 + tagWidth + 2;
    for (const Option& o : options) {
        const std::string lead = "  " + OptionTag(o);
        const std::string head = lead + std::string(lead.size() + 2 <= column ? column - lead.size() : 2, ' ');
        const std::vector<std::string> lines = WrapWords(OptionText(o), head.size(), column, kHelpWidth);
        std::fprintf(out, "%s%s\n", head.c_str(), lines[0].c_str());
        for (std::size_t i = 1; i < lines.size(); ++i) std::fprintf(out, "%s\n", lines[i].c_str());
    }
}

namespace {

void PrintToolOptions(std::FILE* out) {
    std::fprintf(out, "%s\n", OptionsHeading(kToolOptions).c_str());
    PrintOptions(kToolOptions, out);
}

}  // namespace

void PrintSummary(std::FILE* out) {
    std::fputs(kUsageLines, out);
    const int nameWidth = Widest(&Command::name);
    for (const Command* c : AllCommands()) std::fprintf(out, "  %-*s  %s\n", nameWidth, c->name, c->summary);
    std::fputs("\n", out);
    PrintToolOptions(out);
    std::fputs("\n'tavisto help COMMAND' (or 'tavisto COMMAND --help') shows a command's\n"
               "arguments, options and exit codes; 'tavisto help' shows all of them.\n",
               out);
}

void PrintOverview(std::FILE* out) {
    std::fputs(kUsageLines, out);
    const int nameWidth = Widest(&Command::name);
    const int synopsisWidth = Widest(&Command::synopsis);
    for (const Command* c : AllCommands())
        std::fprintf(out, "  %-*s %-*s  %s\n", nameWidth, c->name, synopsisWidth, c->synopsis, c->summary);
    std::fputs("\n", out);
    PrintToolOptions(out);
    std::fputs("\nExit codes of every command:\n", out);
    std::fputs(kGeneralExitCodes, out);
    for (const Command* c : AllCommands()) {
        if (c == &kHelpCommand) continue;
        std::fputs("\n", out);
        PrintCommandHelp(*c, out);
    }
}

void PrintCommandHelp(const Command& command, std::FILE* out) {
    std::fprintf(out, "Usage: tavisto %s %s\n\n%s", command.name, command.synopsis, command.description);
    if (!command.options.empty()) {
        std::fprintf(out, "\n%s\n", OptionsHeading(command.options).c_str());
        PrintOptions(command.options, out);
    }
    std::fprintf(out, "\nExit codes:\n%s", command.exitCodes);
}

// Without a command, the hint points to the general help. Giving back kExitUsage lets a caller
// report and return in one statement.
int UsageError(const Command* command, const std::string& message) {
    std::fprintf(stderr, "tavisto: %s\n", message.c_str());
    if (command != nullptr)
        std::fprintf(stderr, "Try 'tavisto %s --help'.\n", command->name);
    else
        std::fputs("Try 'tavisto --help'.\n", stderr);
    return kExitUsage;
}

int UnknownCommand(const Command* command, std::string_view name) {
    std::vector<std::string_view> names;
    for (const Command* c : AllCommands()) names.push_back(c->name);
    return UsageError(command, "unknown command '" + std::string(name) + "'" + DidYouMean(name, names));
}

void Fail(const std::string& message) { std::fprintf(stderr, "tavisto: %s\n", message.c_str()); }

bool Arguments::Has(std::string_view name) const {
    return std::any_of(options.begin(), options.end(), [name](const Given& g) { return g.name == name; });
}

std::optional<std::string_view> Arguments::Value(std::string_view name) const {
    // A flag yields an empty view and an absent option yields nullopt, so callers must test the
    // optional itself before they look at the text.
    for (const Given& g : options)
        if (g.name == name) return g.value;
    return std::nullopt;
}

namespace {

// Letters added, dropped, changed or two neighbours swapped.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string DidYouMean(std::string_view given, const std::vector<std::string_view>& candidates) {
    std::string_view best;
    std::size_t bestDistance = 3, prefixes = 0;
    std::string_view prefixOf;
    for (std::string_view c : candidates) {
        const std::size_t distance = EditDistance(given, c);
        if (distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
        if (given.size() >= 2 && c.size() > given.size() && c.compare(0, given.size(), given) == 0) {
            prefixOf = c;
            ++prefixes;
        }
    }
    // Two letters wrong in a name of three is another name.
    if (!best.empty() && bestDistance * 2 >= given.size()) best = {};
    if (best.empty() && prefixes == 1) best = prefixOf;
    return best.empty() ? std::string() : "; did you mean '" + std::string(best) + "'?";
}

bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t* out) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

bool ParseArguments(const Command& command, int argc, char** argv, Arguments* out) {
    const std::span<const Option> known = command.options;
    const auto unknown = [&](std::string_view name) {
        std::vector<std::string_view> names;
        for (const Option& o : known) names.push_back(o.name);
        UsageError(&command, "unknown option '" + std::string(name) + "'" + DidYouMean(name, names));
        return false;
    };
    // One option and its value: given with '=' (or after its letter), else
    // the next argument.
    int i = 1;
    const auto take = [&](const Option& option, std::optional<std::string_view> value) {
        const std::string longName(option.name);
        if (!option.TakesValue()) {
            if (value) {
                UsageError(&command, longName + " takes no value");
                return false;
            }
            out->options.push_back({option.name, {}});
            return true;
        }
        if (!value) {
            if (i + 1 >= argc) {
                UsageError(&command, longName + " needs a value");
                return false;
            }
            value = argv[++i];
        }
        if (out->Has(option.name)) {
            UsageError(&command, longName + " is given twice");
            return false;
        }
        out->options.push_back({option.name, *value});
        return true;
    };
    const auto byName = [&](std::string_view name) {
        return std::find_if(known.begin(), known.end(), [name](const Option& o) {
            return name == o.name || (!o.letter.empty() && name == o.letter);
        });
    };
    bool operandsOnly = false;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
            out->operands.push_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        if (arg[1] != '-') {
            // Letters given together: each a flag, the first that takes a
            // value taking the rest.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const std::string letter = std::string("-") + arg[k];
                const auto found = byName(letter);
                if (found == known.end()) return unknown(arg.size() == 2 ? arg : std::string_view(letter));
                if (found->TakesValue() && k + 1 < arg.size()) {
                    if (!take(*found, arg.substr(k + 1))) return false;
                    break;
                }
                if (!take(*found, std::nullopt)) return false;
            }
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const auto found = byName(name);
        if (found == known.end()) return unknown(name);
        if (!take(*found, value)) return false;
    }
    std::vector<std::string_view> missing;
    for (const Option& o : known)
        if (o.required && !out->Has(o.name)) missing.push_back(o.name);
    if (missing.empty()) return true;
    std::string list;
    for (std::size_t k = 0; k < missing.size(); ++k)
        list.append(k == 0 ? "" : k + 1 == missing.size() ? " and " : ", ").append(missing[k]);
    UsageError(&command, std::string(command.name) + " needs " + list);
    return false;
}

bool ReadVerbosity(const Command& command, const Arguments& args, Verbosity* out) {
    const bool quiet = args.Has(kQuietOption.name), verbose = args.Has(kVerboseOption.name);
    if (quiet && verbose) {
        UsageError(&command, "--quiet and --verbose can't be given together");
        return false;
    }
    // Quiet output that is all the command says would be nothing at all.
    if (quiet && args.Has(kJsonOption.name)) {
        UsageError(&command, "--json and --quiet can't be given together");
        return false;
    }
    *out = quiet ? Verbosity::kQuiet : verbose ? Verbosity::kVerbose : Verbosity::kNormal;
    return true;
}

void Step(const std::string& text) { std::fprintf(stderr, "tavisto: %s\n", text.c_str()); }

void PrintCause() {
    const tavisto::runtime::Failure& f = tavisto::runtime::LastFailure();
    // No failure was noted, so there is no cause to add and no line is printed.
    if (f.empty()) return;
    std::fprintf(stderr, "tavisto: %s %s: %s\n", f.operation.c_str(), f.path.c_str(), f.reason.c_str());
}

bool WantsHelp(int argc, char** argv, std::string* misuse) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return false;
        if (arg == "--help" || arg == "-h") return true;
        if (arg.rfind("--help=", 0) == 0) {
            *misuse = "--help takes no value";
            return false;
        }
        // "-vh": letters given together, none of them a value's.
        if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-' && arg.find('h') != std::string_view::npos &&
            std::all_of(arg.begin() + 1, arg.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            return true;
    }
    return false;
}

namespace {

bool g_outputFailed = false;
std::string g_outputReason;

}  // namespace

bool FlushOutput() {
    // A write that failed just before the call left its reason in errno.
    const int before = std::ferror(stdout) ? errno : 0;
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return !g_outputFailed;
    if (errno == 0) errno = before;
    if (!g_outputFailed && errno != 0) g_outputReason = tavisto::runtime::StreamReason();
    g_outputFailed = true;
    return false;
}

int FinishOutput(int code) {
    if (FlushOutput()) return code;
    std::fprintf(stderr, "tavisto: can't write the output%s%s\n", g_outputReason.empty() ? "" : ": ",
                 g_outputReason.c_str());
    return code == kExitOk ? kExitOutput : code;
}

// tavisto help [COMMAND]
namespace {

int RunHelp(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kHelpCommand, argc, argv, &args)) return kExitUsage;
    if (args.operands.size() > 1) return UsageError(&kHelpCommand, "help takes at most one COMMAND");
    if (args.operands.empty()) {
        PrintOverview(stdout);
        return kExitOk;
    }
    const Command* c = FindCommand(args.operands[0]);
    if (c == nullptr) return UnknownCommand(&kHelpCommand, args.operands[0]);
    PrintCommandHelp(*c, stdout);
    return kExitOk;
}

}  // namespace

const Command kHelpCommand = {
    "help",
    "[COMMAND]",
    "show the help of every command, or of one",
    "Shows the help of COMMAND, or without one the help of every command.\n",
    {},
    "  0   help shown\n"
    "  64  unknown COMMAND\n",
    RunHelp,
};

}  // namespace tavisto::cli
