// bundle ships a program as Setup.exe only when its version resource says it
// is the installer: read here from the programs as they are built.
#include <gtest/gtest.h>

#include "install_results.h"
#include "program_version.h"
#include "test_files.h"

namespace install = tavisto::install;

namespace {

using tavisto::bundle::VersionString;

TEST(ProgramVersion, TheBuiltProgramsSayWhatTheyAre) {
    const struct {
        const char* path;
        const char* product;
        const char* internal;
    } programs[] = {
        {SETUP_EXE, install::kSetupProductName, install::kSetupInternalName},
        {TAVISTO_EXE, "Tavisto Installer", "tavisto"},
        {VORLANE_EXE, "Vorlane", "vorlane"},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.path);
        const std::vector<std::uint8_t> bytes = testsupport::ReadBytes(p.path);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(VersionString(bytes, "ProductName"), std::optional<std::string>(p.product));
        EXPECT_EQ(VersionString(bytes, "InternalName"), std::optional<std::string>(p.internal));
    }
}

}  // namespace
