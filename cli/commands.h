// The commands of the tavisto tool. Each command lives in its own cmd_*.cpp
// file and is one row of the table in commands.cpp.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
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
extern const Command kHelpCommand;

// Every command, in the order the help lists them.
const std::vector<const Command*>& AllCommands();
const Command* FindCommand(std::string_view name);

void PrintOverview(std::FILE* out);  // the whole help: every command in full
void PrintCommandHelp(const Command& command, std::FILE* out);

// Reports a bad command line on stderr and gives kExitUsage.
int UsageError(const Command* command, const std::string& message);

// A failure of the command itself: "tavisto: <message>" on stderr.
void Fail(const std::string& message);

// The operands and options of a command line. "--" ends the options; a lone
// "-" is an operand. Options other than `known` are usage errors.
struct Arguments {
    std::vector<const char*> operands;
    std::vector<std::string_view> options;
    bool Has(std::string_view option) const;
};
// False after reporting a usage error.
bool ParseArguments(const Command& command, int argc, char** argv,
                    std::initializer_list<std::string_view> known, Arguments* out);

// An option with a value, given as "--name VALUE" or "--name=VALUE".
struct ValueOption {
    std::size_t index = 0;   // of its name in the list of names
    std::string_view name;
    std::string_view value;  // may be empty: "--name=" or an empty next argument
};
// Reads the option argv[*i], one of `names`, and its value, and moves *i to
// the last argument it used. False after reporting a usage error: a name not
// in `names`, or no argument left for the value.
bool ReadValueOption(const Command& command, int argc, char** argv, int* i,
                     std::initializer_list<std::string_view> names, ValueOption* out);

// True when the arguments ask for the command's help (before any "--").
bool WantsHelp(int argc, char** argv);

}  // namespace tavisto::cli
