// Inputs at the edges of what the commands take: a NEW of no bytes, names as
// long as a file system allows, and operands that are no files at all.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdf_builder.h"
#include "tool_folder.h"

namespace {

using clitest::Outcome;
using mdftest::Bytes;
using mdftest::ToBytes;

class EdgeInputs : public clitest::ToolFolder {};

// An empty file already has the checksum of an empty NEW; the temporary NEW
// is built in must not pass for the patched file.
TEST_F(EdgeInputs, APatchToAnEmptyNewApplies) {
    Write("old", ToBytes("the OLD file"));
    Write("empty", {});
    Outcome o = Run({"make", "old", "empty", "p.mdf"});
    ASSERT_EQ(o.status, 0) << o.err;
    o = Run({"check", "p.mdf", "old"});
    EXPECT_EQ(o.status, 0) << o.out;
    o = Run({"apply", "p.mdf", "old", "new"});
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(Exists("new"));
    EXPECT_TRUE(Read("new").empty());
    o = Run({"apply", "p.mdf", "old", "-"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    // A NEW that is there and empty already is the patched file.
    o = Run({"apply", "p.mdf", "old", "new"});
    EXPECT_EQ(o.status, 11) << o.err;
}

// NEW and PATCH names up to the 255 bytes a name may have: the temporary
// beside them takes a shorter stem, in the same folder.
TEST_F(EdgeInputs, NamesOfUpTo255BytesAreWritten) {
    Write("old", ToBytes("OLD OLD OLD OLD"));
    Write("new", ToBytes("NEW NEW OLD OLD"));
    for (const std::size_t length : {240u, 241u, 245u, 250u, 255u}) {
        SCOPED_TRACE(length);
        // Two-byte characters, so a cut could land inside one.
        std::string name;
        while (name.size() + 2 <= length) name += "\xc3\xa9";
        name.resize(length, 'x');
        Outcome o = Run({"make", "old", "new", name});
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string out = name.substr(0, length - 1) + "o";
        o = Run({"apply", name, "old", out});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(Read(out), Read("new"));
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names.size(), 6u) << "a temporary was left behind";
        std::filesystem::remove(PathOf(name));
        std::filesystem::remove(PathOf(out));
    }
}

// A FIFO or a device where a file is read: refused at once (opening a FIFO
// would wait for a writer forever), the same way in every command. PATCH is
// read front to back, so a FIFO there is read as standard input is (below).
TEST_F(EdgeInputs, FifosAndDevicesAreRefusedAsInputs) {
    Write("old", ToBytes("OLD OLD OLD OLD"));
    Write("new", ToBytes("NEW NEW OLD OLD"));
    ASSERT_EQ(Run({"make", "old", "new", "p.mdf"}).status, 0);
    ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"apply", "p.mdf", "fifo", "out"}, "OLD 'fifo' is a FIFO"},
        {{"apply", "p.mdf", "/dev/null", "out"}, "OLD '/dev/null' is a device"},
        {{"info", "/dev/null"}, "PATCH '/dev/null' is a device"},
        {{"make", "fifo", "new", "q.mdf"}, "OLD 'fifo' is a FIFO"},
        {{"make", "old", "fifo", "q.mdf"}, "NEW 'fifo' is a FIFO"},
        {{"make", "/dev/null", "new", "q.mdf"}, "OLD '/dev/null' is a device"},
        {{"check", "/dev/null"}, "PATCH '/dev/null' is a device"},
        {{"check", "p.mdf", "fifo"}, "OLD 'fifo' is a FIFO"},
        {{"install", "--target", "fifo", "--from", "."}, "--target 'fifo' is a FIFO"},
        {{"install", "--target", "/dev/null", "--from", "."}, "--target '/dev/null' is a device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.message);
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.status, 64);
        const std::string said = "tavisto: " + c.message + "; only a regular file is read";
        EXPECT_EQ(o.err.substr(0, said.size()), said)
            << o.err;
        EXPECT_FALSE(Exists("out"));
        EXPECT_FALSE(Exists("q.mdf"));
    }
}

// PATCH through a pipe, as `tavisto apply <(cat p.mdf) old out` gives it,
// is read as "-" is; a FIFO no one writes reads as empty, and nothing waits.
TEST_F(EdgeInputs, APatchThroughAPipeIsReadAsStandardInputIs) {
    Write("old", ToBytes("OLD OLD OLD OLD"));
    Write("new", ToBytes("NEW NEW OLD OLD"));
    ASSERT_EQ(Run({"make", "old", "new", "p.mdf"}).status, 0);
    ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
    const struct {
        const char* command;  // for bash, the tool as "$0"
        int status;
        const char* out;  // how standard output begins
    } cases[] = {
        {"\"$0\" apply <(cat p.mdf) old out && cat out", 0, "NEW NEW OLD OLD"},
        {"\"$0\" info <(cat p.mdf)", 0, "version: 1.50\n"},
        {"\"$0\" check <(cat p.mdf) old", 0, "/dev/fd/"},
        {"\"$0\" apply fifo old out", 3, ""},
        {"\"$0\" info fifo", 1, ""},
        {"\"$0\" check fifo", 1, "header: the file is 0 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome o = Run({"-c", c.command, TAVISTO_EXE}, nullptr, nullptr, "/bin/bash");
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out.substr(0, std::string(c.out).size()), c.out);
        std::filesystem::remove(PathOf("out"));
    }
}

}  // namespace
