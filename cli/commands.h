// The commands of the tavisto tool. Each command lives in its own cmd_*.cpp
// file and is one row of the table in commands.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavisto::cli {

// Exit codes shared by all commands; apply adds the engine's 1 to 12.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;     // bad command line
constexpr int kExitInternal = 70;  // a result the tool cannot account for
constexpr int kExitOutput = 74;    // standard output could not be written

// One option of a command, written once: the parser, the help's options and
// the manual page's OPTIONS are all made from these rows. "--name" (also as
// its one-letter alias "-n" when it has one), with a value as "--name VALUE"
// or "--name=VALUE" when it takes one.
struct Option {
    std::string_view name = {};
    std::string_view letter = {};  // "-n", or empty
    std::string_view value = {};   // the value's name in the help ("PATH"); empty for a flag
    std::string_view help = {};    // one paragraph; the help and the manual wrap it
    bool required = false;         // the command refuses to run without it

    constexpr bool TakesValue() const { return !value.empty(); }
    // The same option in one command's own words.
    constexpr Option Saying(std::string_view text) const {
        Option o = *this;
        o.help = text;
        return o;
    }
};

// Options that mean the same on every command that takes them; each command
// says what they do there.
inline constexpr Option kForceOption{"--force", "-f"};
inline constexpr Option kQuietOption{"--quiet", "-q"};
inline constexpr Option kVerboseOption{"--verbose", "-v"};
inline constexpr Option kJsonOption{"--json"};

// Rows of options one after the other, for a command that takes a shared set.
template <std::size_t... N>
constexpr std::array<Option, (N + ...)> JoinOptions(const std::array<Option, N>&... parts) {
    std::array<Option, (N + ...)> all{};
    std::size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), all.begin() + at), at += N), ...);
    return all;
}

struct Command {
    const char* name;
    const char* synopsis;     // the arguments after the name
    const char* summary;      // one line for the overview
    const char* description;  // what it does, before its options; lines end in '\n'
    std::span<const Option> options;
    const char* exitCodes;    // the lines under "Exit codes:"
    int (*run)(int argc, char** argv);  // argv[0] is the command's name
};

extern const Command kInfoCommand;
extern const Command kApplyCommand;
extern const Command kCrcCommand;
extern const Command kMakeCommand;
extern const Command kCheckCommand;
extern const Command kInstallCommand;
extern const Command kBundleCommand;
extern const Command kHelpCommand;

// Every command, in the order the help lists them.
const std::vector<const Command*>& AllCommands();
const Command* FindCommand(std::string_view name);

void PrintSummary(std::FILE* out);   // one screen: the commands and where their help is
void PrintOverview(std::FILE* out);  // the whole help: every command in full
void PrintCommandHelp(const Command& command, std::FILE* out);

// The tool's own options (before a command): --help, --version, "--".
std::span<const Option> ToolOptions();

// The line above a list of options, and the list as the help prints it: each
// option's name, letter and value in one column, its help wrapped beside it.
std::string OptionsHeading(std::span<const Option> options);
void PrintOptions(std::span<const Option> options, std::FILE* out);
// The columns of the help's lines: they fit a terminal of 80.
constexpr std::size_t kHelpWidth = 76;
// "-n, --name VALUE"
std::string OptionTag(const Option& option);
// What the help says of an option: its help, and "(required)" when it is.
std::string OptionText(const Option& option);
// The words of `text` in lines that fit `width` columns, the first after
// `used` columns and the others indented by `indent`; no line ends in '\n'.
std::vector<std::string> WrapWords(std::string_view text, std::size_t used, std::size_t indent, std::size_t width);

// Reports a bad command line on stderr and gives kExitUsage.
int UsageError(const Command* command, const std::string& message);

// The usage error for a command that is not in the table.
int UnknownCommand(const Command* command, std::string_view name);

// "; did you mean 'NAME'?" for the candidate a mistyped `given` most likely
// meant (at most two letters added, dropped, changed or swapped, or a
// prefix of one candidate only); empty when none is close.
std::string DidYouMean(std::string_view given, const std::vector<std::string_view>& candidates);

// The one strict reading of a number the user gives (an option, the
// environment): decimal digits only, no sign, no spaces, at most `max`.
bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t* out);

// A failure of the command itself: "tavisto: <message>" on stderr.
void Fail(const std::string& message);

// The operands and options of a command line. "--" ends the options; a lone
// "-" is an operand (standard input or output where the command says so).
// One-letter flags may be given together ("-qf" is "-q -f"). Options are
// kept by their long names.
struct Arguments {
    struct Given {
        std::string_view name;
        std::string_view value;  // may be empty: "--name=" or an empty next argument
    };
    std::vector<const char*> operands;
    std::vector<Given> options;
    bool Has(std::string_view name) const;
    // The value of an option given once; none when it was not given.
    std::optional<std::string_view> Value(std::string_view name) const;
};
// Reads a command line by the command's option rows. False after reporting a
// usage error: an option not in the rows, a value missing or given to a flag,
// an option with a value given twice, required options missing (all of them
// named at once, so one more run gets it right).
bool ParseArguments(const Command& command, int argc, char** argv, Arguments* out);

// How much a command says besides its result: -q nothing but failures, -v
// each step. False after reporting both given at once, or -q with --json,
// as a usage error.
enum class Verbosity { kQuiet, kNormal, kVerbose };
bool ReadVerbosity(const Command& command, const Arguments& args, Verbosity* out);

// A step of the work, for -v: "tavisto: <text>" on stderr.
void Step(const std::string& text);

// The cause line after a failure's message: "tavisto: <operation> <path>:
// <reason>", when a failing step noted one (runtime.h).
void PrintCause();

// True when the arguments ask for the command's help (before any "--"):
// "--help", "-h", or "-h" among one-letter flags given together. A
// "--help=VALUE" sets `misuse` to the usage error's message instead.
bool WantsHelp(int argc, char** argv, std::string* misuse);

// Standard output: a failed write must never pass for a success.
// FlushOutput flushes it; false when anything written to it so far could
// not be written (the system's reason is kept). FinishOutput, at the end of
// a run, flushes it and, when any of it failed, says so once on stderr,
// "tavisto: can't write the output: <reason>", and turns a success into
// kExitOutput.
bool FlushOutput();
int FinishOutput(int code);

}  // namespace tavisto::cli
