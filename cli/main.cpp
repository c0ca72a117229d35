// tavisto: the command-line tool over the patch engine.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "loader.h"
#include "runtime/runtime.h"
#include "tavisto_version.h"

namespace cli = tavisto::cli;

namespace {

int Dispatch(int argc, char** argv) {
    if (argc < 2) return cli::UsageError(nullptr, "no command given");
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        if (argc > 2) return cli::UsageError(nullptr, "--help takes no arguments");
        cli::PrintSummary(stdout);
        return cli::kExitOk;
    }
    if (first == "--version") {
        if (argc > 2) return cli::UsageError(nullptr, "--version takes no arguments");
        std::puts("tavisto " TAVISTO_VERSION);
        return cli::kExitOk;
    }
    for (const char* flag : {"--help=", "--version="})
        if (first.rfind(flag, 0) == 0)
            return cli::UsageError(nullptr, std::string(flag, std::strlen(flag) - 1) + " takes no value");
    if (first.size() > 1 && first[0] == '-') {
        std::vector<std::string_view> names;
        for (const cli::Option& o : cli::ToolOptions())
            if (o.name != "--") names.push_back(o.name);
        return cli::UsageError(nullptr, "unknown option '" + std::string(first) + "'" + cli::DidYouMean(first, names));
    }

    const cli::Command* command = cli::FindCommand(first);
    if (command == nullptr) return cli::UnknownCommand(nullptr, first);
    std::string misuse;
    if (cli::WantsHelp(argc - 1, argv + 1, &misuse)) {
        cli::PrintCommandHelp(*command, stdout);
        return cli::kExitOk;
    }
    if (!misuse.empty()) return cli::UsageError(command, misuse);
    return command->run(argc - 1, argv + 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing loaded later may come from the tool's folder or the current one.
    tavisto::loader::RestrictDllSearch();
    // An interrupted command leaves none of its temporaries behind.
    tavisto::runtime::RemoveTemporariesOnInterrupt();
    return cli::FinishOutput(Dispatch(argc, argv));
}
