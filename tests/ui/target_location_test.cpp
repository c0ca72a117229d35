// The target location's text rule: the folder of a path.
#include <gtest/gtest.h>

#include <string>

#include "target_location.h"

namespace {

using tavisto::ui::FolderOfPath;

// A double-byte code page in the manner of Shift-JIS: 0x81 to 0x9F lead.
bool ShiftJisLead(unsigned char c) { return c >= 0x81 && c <= 0x9F; }

struct Case {
    std::string input;
    std::string single;  // single-byte code page
    std::string dbcs;    // with ShiftJisLead
};

TEST(FolderOfPath, DriveAndDirectoryAsPathSplittingGivesThem) {
    const std::string deep = "C:\\" + std::string(300, 'd') + "\\";
    const Case cases[] = {
        {"C:\\Apps\\Vorlane\\vorlane.exe", "C:\\Apps\\Vorlane\\", "C:\\Apps\\Vorlane\\"},
        {"\\\\server\\share\\dir\\vorlane.exe", "\\\\server\\share\\dir\\", "\\\\server\\share\\dir\\"},
        {"vorlane.exe", "", ""},
        {"C:vorlane.exe", "C:", "C:"},
        {"C:", "C:", "C:"},
        {"C:\\", "C:\\", "C:\\"},
        {"C:/Apps/vorlane.exe", "C:/Apps/", "C:/Apps/"},
        {"rel\\dir/file.exe", "rel\\dir/", "rel\\dir/"},
        {"1:odd", "1:", "1:"},  // only the second character decides
        {"", "", ""},
        {deep + "v.exe", deep, deep},  // the whole directory, however long
        {"C:\\Ap\x81\\name.exe", "C:\\Ap\x81\\", "C:\\"},
        {"\x81\\x", "\x81\\", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderOfPath(c.input.c_str()), c.single) << c.input;
        EXPECT_EQ(FolderOfPath(c.input.c_str(), ShiftJisLead), c.dbcs) << c.input;
    }
    EXPECT_EQ(FolderOfPath(nullptr), "");
}

}  // namespace
