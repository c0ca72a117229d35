// The commands of the tavisto tool. Each command lives in its own cmd_*.cpp
// file and is one row of the table in commands.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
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

struct Command {
    const char* name;
    const char* synopsis;  // the arguments after the name
    const char* summary;   // one line for the overview
    const char* help;      // description, options and exit codes; lines end in '\n'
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

// An option a command takes: "--name" (also as its one-letter alias "-n"
// when it has one), with a value as "--name VALUE" or "--name=VALUE" when it
// takes one.
struct OptionSpec {
    constexpr OptionSpec(const char* name, const char* alias = nullptr, bool takesValue = false)
        : name(name), alias(alias != nullptr ? alias : ""), takesValue(takesValue) {}
    std::string_view name;
    std::string_view alias;
    bool takesValue;
};
constexpr OptionSpec ValueOption(const char* name) { return OptionSpec(name, nullptr, true); }

// Options that mean the same on every command that takes them.
inline constexpr OptionSpec kForceOption{"--force", "-f"};
inline constexpr OptionSpec kQuietOption{"--quiet", "-q"};
inline constexpr OptionSpec kVerboseOption{"--verbose", "-v"};
inline constexpr OptionSpec kJsonOption{"--json"};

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
// False after reporting a usage error: an option not in `known`, a value
// missing or given to a flag, an option with a value given twice.
bool ParseArguments(const Command& command, int argc, char** argv, std::initializer_list<OptionSpec> known,
                    Arguments* out);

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
