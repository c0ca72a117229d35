/*
 * Lists the tool's commands, parses their arguments and prints their help and messages. One table
 * serves name lookup, the overview and its column widths, so a command missing from it can be
 * neither found nor listed. A command passes its argv to ParseArguments and then queries the
 * filled Arguments through Has, Value and ReadVerbosity. Both parsing steps report their own usage
 * errors, so a caller that gets false only returns kExitUsage. Error and step messages go to
 * standard error; help that was asked for through the help command goes to standard output.
 */
#include "commands.h"

#include <algorithm>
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
    "  74  standard output could not be written\n";

// Measures one text column over all commands; the member pointer picks the column, which must not
// be null in any row. The result is an int because the '*' width of printf takes one.
int Widest(const char* Command::*text) {
    std::size_t width = 0;
    for (const Command* c : AllCommands()) width = std::max(width, std::strlen(c->*text));
    return static_cast<int>(width);
}

}  // namespace

void PrintOverview(std::FILE* out) {
    std::fputs("Usage: tavisto COMMAND [ARGUMENTS]\n"
               "       tavisto --help | --version\n"
               "\n"
               "Commands:\n",
               out);
    const int nameWidth = Widest(&Command::name);
    const int synopsisWidth = Widest(&Command::synopsis);
    for (const Command* c : AllCommands())
        std::fprintf(out, "  %-*s %-*s  %s\n", nameWidth, c->name, synopsisWidth, c->synopsis, c->summary);
    std::fputs("\n"
               "Options:\n"
               "  -h, --help  show this help; after a command, that command's help\n"
               "  --version   print the version\n"
               "  --          after a command: the arguments that follow are operands\n"
               "\n"
               "Exit codes of every command:\n",
               out);
    std::fputs(kGeneralExitCodes, out);
    for (const Command* c : AllCommands()) {
        // The help command has its line in the list above, but its full text is left out of the
        // overview.
        if (c == &kHelpCommand) continue;
        std::fputs("\n", out);
        PrintCommandHelp(*c, out);
    }
}

void PrintCommandHelp(const Command& command, std::FILE* out) {
    // The help text brings its own final line break, so the format adds none.
    std::fprintf(out, "Usage: tavisto %s %s\n\n%s", command.name, command.synopsis, command.help);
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

// When this gives false, *out may already hold the arguments before the faulty one. The views and
// pointers stored in it refer to argv, which has to outlive it.
bool ParseArguments(const Command& command, int argc, char** argv, std::initializer_list<OptionSpec> known,
                    Arguments* out) {
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The size test makes an empty argument and a lone "-" operands. Options and operands may
        // be mixed until "--" is met.
        if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
            out->operands.push_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        const auto eq = arg.find('=');
        // Only long options are split at '='. "--from=a=b" gives the name --from and the value
        // "a=b", as the first '=' counts; "-q=1" stays whole and is reported as unknown.
        if (arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const auto found = std::find_if(known.begin(), known.end(), [name](const OptionSpec& o) {
            return name == o.name || (!o.alias.empty() && name == o.alias);
        });
        if (found == known.end()) {
            UsageError(&command, "unknown option '" + std::string(name) + "'");
            return false;
        }
        const std::string longName(found->name);
        if (!found->takesValue) {
            if (value) {
                UsageError(&command, longName + " takes no value");
                return false;
            }
            // Stores the long name even when the alias was typed, so Has("--quiet") also finds
            // "-q". A flag may be repeated without harm.
            out->options.push_back({found->name, {}});
            continue;
        }
        if (!value) {
            if (i + 1 >= argc) {
                UsageError(&command, longName + " needs a value");
                return false;
            }
            // Takes the next argument whatever it looks like, even one that starts with '-', and
            // moves i past it so that it is not parsed again.
            value = argv[++i];
        }
        if (out->Has(found->name)) {
            UsageError(&command, longName + " is given twice");
            return false;
        }
        out->options.push_back({found->name, *value});
    }
    return true;
}

bool ReadVerbosity(const Command& command, const Arguments& args, Verbosity* out) {
    // Works only for commands that pass both options to ParseArguments.
    const bool quiet = args.Has(kQuietOption.name), verbose = args.Has(kVerboseOption.name);
    if (quiet && verbose) {
        UsageError(&command, "--quiet and --verbose can't be given together");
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

bool WantsHelp(int argc, char** argv) {
    // Looks at the raw arguments, before any parsing, so "info --bogus --help" asks for help
    // although --bogus is unknown. After "--" the same word is an operand.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return false;
        if (arg == "--help" || arg == "-h") return true;
    }
    return false;
}

// tavisto help [COMMAND]
namespace {

int RunHelp(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(kHelpCommand, argc, argv, {}, &args)) return kExitUsage;
    // Two or more names are refused, not answered with the help of the first.
    if (args.operands.size() > 1) return UsageError(&kHelpCommand, "help takes at most one COMMAND");
    if (args.operands.empty()) {
        PrintOverview(stdout);
        return kExitOk;
    }
    const Command* c = FindCommand(args.operands[0]);
    if (c == nullptr) return UsageError(&kHelpCommand, "unknown command '" + std::string(args.operands[0]) + "'");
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
