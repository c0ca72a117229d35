// The installed product's folder from its registry value.
#include <gtest/gtest.h>

#include <string>

#include "installed_folder.h"

namespace {

using namespace tavisto::install;

// A double-byte code page in the manner of Shift-JIS: 0x81 to 0x9F lead.
bool ShiftJisLead(unsigned char c) { return c >= 0x81 && c <= 0x9F; }

struct Case {
    std::string input;
    std::string single;  // single-byte code page
    std::string dbcs;    // with ShiftJisLead
};

TEST(FolderFromRegistryValue, AppendsASeparatorUnlessThereIsOne) {
    const Case cases[] = {
        {"C:\\Apps\\Vorlane", "C:\\Apps\\Vorlane\\", "C:\\Apps\\Vorlane\\"},
        {"C:\\Apps\\Vorlane\\", "C:\\Apps\\Vorlane\\", "C:\\Apps\\Vorlane\\"},
        {"C:/Apps/Vorlane/", "C:/Apps/Vorlane/", "C:/Apps/Vorlane/"},
        {"", "\\", "\\"},
        {"  spaced  ", "  spaced  \\", "  spaced  \\"},
        {"%ProgramFiles%\\V", "%ProgramFiles%\\V\\", "%ProgramFiles%\\V\\"},
        // The last byte 0x5C is the second half of a double-byte character there.
        {"C:\\Ap\x81\\", "C:\\Ap\x81\\", "C:\\Ap\x81\\\\"},
        {"C:\\Ap\x81\\\\", "C:\\Ap\x81\\\\", "C:\\Ap\x81\\\\"},
        // A lead byte at the very end stands alone.
        {"C:\\x\x81", "C:\\x\x81\\", "C:\\x\x81\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderFromRegistryValue(c.input.c_str()), c.single) << c.input;
        EXPECT_EQ(FolderFromRegistryValue(c.input.c_str(), ShiftJisLead), c.dbcs) << c.input;
    }
    EXPECT_EQ(FolderFromRegistryValue(nullptr), "\\");
}

#ifndef _WIN32
TEST(FindInstalledFolder, LinuxHasNoRegistry) {
    std::string folder = "kept";
    EXPECT_FALSE(FindInstalledFolder(&folder));
    EXPECT_EQ(folder, "kept");
}
#endif

}  // namespace
