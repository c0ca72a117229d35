// Every command's option rows against what the program does with them: the
// parser takes each option by its name and letter, asks for the value of one
// that takes a value, refuses a value to a flag, names a required option
// that is missing, and the help lists each row with its words. The manual
// page is checked against the help by packaging.manual_matches_help.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands.h"
#include "tool_folder.h"

namespace {

namespace cli = tavisto::cli;

struct Case {
    std::vector<std::string> args;
    std::string says;  // the first line on standard error
};

// The command with every required option given, except `left_out`.
std::vector<std::string> WithRequired(const cli::Command& c, const cli::Option* left_out = nullptr) {
    std::vector<std::string> args = {c.name};
    for (const cli::Option& o : c.options) {
        if (!o.required || &o == left_out) continue;
        args.emplace_back(o.name);
        if (o.TakesValue()) args.emplace_back("x");
    }
    return args;
}

std::vector<std::string> Plus(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<Case> CasesOf(const cli::Command& c) {
    // An unknown option after the others: its refusal shows that every
    // option before it was taken, and that nothing ran.
    const std::string stop = "--zzzz";
    const std::string stopped = "tavisto: unknown option '" + stop + "'";
    std::vector<Case> cases;
    for (const cli::Option& o : c.options) {
        const std::string name(o.name);
        const std::vector<std::string> base = WithRequired(c, &o);
        const std::vector<std::string> value =
            o.TakesValue() ? std::vector<std::string>{"x"} : std::vector<std::string>{};
        std::vector<std::string> given = {name};
        given.insert(given.end(), value.begin(), value.end());
        cases.push_back({Plus(Plus(base, given), {stop}), stopped});
        if (!o.letter.empty()) {
            std::vector<std::string> byLetter = {std::string(o.letter)};
            byLetter.insert(byLetter.end(), value.begin(), value.end());
            cases.push_back({Plus(Plus(base, byLetter), {stop}), stopped});
        }
        cases.push_back(
            {Plus(base, {name + "x"}), "tavisto: unknown option '" + name + "x'; did you mean '" + name + "'?"});
        if (o.TakesValue()) {
            cases.push_back({Plus(base, {name + "=x", stop}), stopped});
            cases.push_back({Plus(base, {name}), "tavisto: " + name + " needs a value"});
            cases.push_back({Plus(base, {name, "x", name, "y"}), "tavisto: " + name + " is given twice"});
        } else {
            cases.push_back({Plus(base, {name + "=x"}), "tavisto: " + name + " takes no value"});
        }
        if (o.required) cases.push_back({base, "tavisto: " + std::string(c.name) + " needs " + name});
    }
    return cases;
}

// The words of each option in the help, by its tag ("-q, --quiet").
std::vector<std::pair<std::string, std::string>> HelpOptions(const std::string& help) {
    std::vector<std::pair<std::string, std::string>> options;
    std::istringstream lines(help);
    bool inOptions = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Options", 0) == 0) {
            inOptions = true;
            continue;
        }
        if (!inOptions) continue;
        if (line.empty()) break;
        if (line.rfind("  -", 0) == 0) {
            const std::size_t gap = line.find("  ", 2);
            options.emplace_back(line.substr(2, gap - 2), "");
            if (gap == std::string::npos) continue;
            line = line.substr(gap);
        }
        std::istringstream words(line);
        for (std::string word; words >> word;)
            options.back().second += (options.back().second.empty() ? "" : " ") + word;
    }
    return options;
}

std::string Words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string out;
    for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

class CommandOptions : public clitest::ToolFolder {};

TEST_F(CommandOptions, TheParserTakesEachRowAsItIsWritten) {
    std::size_t rows = 0;
    for (const cli::Command* c : cli::AllCommands()) {
        rows += c->options.size();
        for (const Case& k : CasesOf(*c)) {
            SCOPED_TRACE(testing::PrintToString(k.args));
            const clitest::Outcome o = Run(k.args);
            EXPECT_EQ(o.status, 64);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err.substr(0, o.err.find('\n')), k.says);
        }
    }
    EXPECT_GT(rows, 0u);
}

TEST_F(CommandOptions, TheHelpListsEachRowWithItsWords) {
    for (const cli::Command* c : cli::AllCommands()) {
        if (c->options.empty()) continue;
        SCOPED_TRACE(c->name);
        const clitest::Outcome o = Run({"help", c->name});
        ASSERT_EQ(o.status, 0);
        const auto listed = HelpOptions(o.out);
        ASSERT_EQ(listed.size(), c->options.size()) << o.out;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].first, cli::OptionTag(c->options[i]));
            EXPECT_EQ(listed[i].second, Words(cli::OptionText(c->options[i])));
        }
    }
}

}  // namespace
