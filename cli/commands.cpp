#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/runtime.h"

namespace tavisto::cli {

const std::vector<const Command*>& AllCommands() {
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

constexpr const char kGeneralOptions[] =
    "Options:\n"
    "  -h, --help  show the short overview; after a command, that command's help\n"
    "  --version   print the version\n"
    "  --          after a command: the arguments that follow are operands\n";

}  // namespace

void PrintSummary(std::FILE* out) {
    std::fputs(kUsageLines, out);
    const int nameWidth = Widest(&Command::name);
    for (const Command* c : AllCommands()) std::fprintf(out, "  %-*s  %s\n", nameWidth, c->name, c->summary);
    std::fprintf(out, "\n%s\n", kGeneralOptions);
    std::fputs("'tavisto help COMMAND' (or 'tavisto COMMAND --help') shows a command's\n"
               "arguments, options and exit codes; 'tavisto help' shows all of them.\n",
               out);
}

void PrintOverview(std::FILE* out) {
    std::fputs(kUsageLines, out);
    const int nameWidth = Widest(&Command::name);
    const int synopsisWidth = Widest(&Command::synopsis);
    for (const Command* c : AllCommands())
        std::fprintf(out, "  %-*s %-*s  %s\n", nameWidth, c->name, synopsisWidth, c->synopsis, c->summary);
    std::fprintf(out, "\n%s\nExit codes of every command:\n", kGeneralOptions);
    std::fputs(kGeneralExitCodes, out);
    for (const Command* c : AllCommands()) {
        if (c == &kHelpCommand) continue;
        std::fputs("\n", out);
        PrintCommandHelp(*c, out);
    }
}

void PrintCommandHelp(const Command& command, std::FILE* out) {
    std::fprintf(out, "Usage: tavisto %s %s\n\n%s", command.name, command.synopsis, command.help);
}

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

bool ParseArguments(const Command& command, int argc, char** argv, std::initializer_list<OptionSpec> known,
                    Arguments* out) {
    const auto unknown = [&](std::string_view name) {
        std::vector<std::string_view> names;
        for (const OptionSpec& o : known) names.push_back(o.name);
        UsageError(&command, "unknown option '" + std::string(name) + "'" + DidYouMean(name, names));
        return false;
    };
    // One option and its value: given with '=' (or after its letter), else
    // the next argument.
    int i = 1;
    const auto take = [&](const OptionSpec& option, std::optional<std::string_view> value) {
        const std::string longName(option.name);
        if (!option.takesValue) {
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
        return std::find_if(known.begin(), known.end(), [name](const OptionSpec& o) {
            return name == o.name || (!o.alias.empty() && name == o.alias);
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
                if (found->takesValue && k + 1 < arg.size()) {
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
    return true;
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
    if (!ParseArguments(kHelpCommand, argc, argv, {}, &args)) return kExitUsage;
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
    "Shows the help of COMMAND, or without one the help of every command.\n"
    "\n"
    "Exit codes:\n"
    "  0   help shown\n"
    "  64  unknown COMMAND\n",
    RunHelp,
};

}  // namespace tavisto::cli
