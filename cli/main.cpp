// tavisto: the command-line tool over the patch engine.
#include <cstdio>
#include <string>
#include <string_view>

#include "commands.h"
#include "loader.h"
#include "tavisto_version.h"

namespace cli = tavisto::cli;

namespace {

int Dispatch(int argc, char** argv) {
    if (argc < 2) return cli::UsageError(nullptr, "no command given");
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        if (argc > 2) return cli::UsageError(nullptr, "--help takes no arguments");
        cli::PrintOverview(stdout);
        return cli::kExitOk;
    }
    if (first == "--version") {
        if (argc > 2) return cli::UsageError(nullptr, "--version takes no arguments");
        std::puts("tavisto " TAVISTO_VERSION);
        return cli::kExitOk;
    }
    if (first.size() > 1 && first[0] == '-') return cli::UsageError(nullptr, "unknown option '" + std::string(first) + "'");

    const cli::Command* command = cli::FindCommand(first);
    if (command == nullptr) return cli::UsageError(nullptr, "unknown command '" + std::string(first) + "'");
    if (cli::WantsHelp(argc - 1, argv + 1)) {
        cli::PrintCommandHelp(*command, stdout);
        return cli::kExitOk;
    }
    return command->run(argc - 1, argv + 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing loaded later may come from the tool's folder or the current one.
    tavisto::loader::RestrictDllSearch();
    int code = Dispatch(argc, argv);
    // Output that never arrived must not pass for a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("tavisto: can't write the output\n", stderr);
        if (code == cli::kExitOk) code = cli::kExitOutput;
    }
    return code;
}
