// The upgrade as a user makes it: a demo build of Vorlane installed in a folder
// that the product's registry entry names, Setup.exe started in its own folder
// beside "oldpatch.mdf", "newpatch.mdf" and the four side files, Install pressed,
// the message read and confirmed. Then the program must have ended, and the
// installed vorlane.exe must be the full build with the times recorded in the
// patch that fits its build, the side files beside it and both patches gone.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "maker.h"
#include "setup_driver.h"
#include "ui_test_support.h"

namespace {

using setuptest::kSideNames;
using uitest::Exists;
using uitest::ReadAll;

// Each patch records its own times, so the times of the result tell which one was applied.
constexpr std::int32_t kOldPatchModified = 946684800;   // 2000-01-01 00:00:00 UTC
constexpr std::int32_t kOldPatchAccessed = 946771200;   // 2000-01-02
constexpr std::int32_t kNewPatchModified = 978307200;   // 2001-01-01
constexpr std::int32_t kNewPatchAccessed = 978393600;   // 2001-01-02

tavisto::maker::Bytes Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Seconds since 1970 of a file time (100 ns steps since 1601).
std::int64_t UnixTime(const FILETIME& t) {
    const std::int64_t ticks = (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return (ticks - 116444736000000000LL) / 10000000;
}

struct Case {
    const char* name;
    const char* build;      // the installed build
    std::int32_t modified;  // the times recorded in the patch made from it
    std::int32_t accessed;
};

// Names the case in test output instead of its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Upgrade : public setuptest::SetupDriver, public ::testing::WithParamInterface<Case> {
protected:
    std::string full = ReadAll(VORLANE_FULL);

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SetupDriver::SetUp());
        ASSERT_NE(full, "<missing>");
        const std::string installed = ReadAll(GetParam().build);
        ASSERT_NE(installed, "<missing>");
        ASSERT_NE(installed, full);
        product.Write("vorlane.exe", installed);
        // The registry holds the folder without a final separator, as product setups write it.
        ASSERT_NO_FATAL_FAILURE(RegisterProduct(product.path().substr(0, product.path().size() - 1)));

        MakePatch("oldpatch.mdf", VORLANE_EARLIER, kOldPatchModified, kOldPatchAccessed);
        MakePatch("newpatch.mdf", VORLANE_DEMO, kNewPatchModified, kNewPatchAccessed);
        for (const char* side : kSideNames)
            ASSERT_TRUE(::CopyFileA((std::string(SIDE_FILES) + side).c_str(),
                                    (program.path() + side).c_str(), FALSE))
                << side;
    }

    void MakePatch(const char* name, const char* from, std::int32_t modified, std::int32_t accessed) {
        tavisto::maker::PatchFields fields;
        fields.ownerName = "Zandrel, Ltd.";
        fields.infoText1 = name;
        fields.modifyTime = modified;
        fields.accessTime = accessed;
        const auto built = tavisto::maker::MakePatch(Bytes(ReadAll(from)), Bytes(full), fields);
        ASSERT_TRUE(built.ok) << built.error;
        program.Write(name, std::string(built.patch.begin(), built.patch.end()));
    }
};

TEST_P(Upgrade, InstallPressedTheMessageConfirmedTheFullBuildInPlace) {
    ASSERT_NO_FATAL_FAILURE(Launch());
    HWND install = ::GetDlgItem(main, IDOK);
    EXPECT_EQ(uitest::TextOf(::GetDlgItem(main, 1000)), target);
    ASSERT_TRUE(uitest::WaitFor([&] { return ::IsWindowEnabled(install) != FALSE; })) << "Install stays disabled";

    ::PostMessageA(install, BM_CLICK, 0, 0);
    HWND box = nullptr;
    // The progress window, also owned by the dialog, may come first; the message
    // box has the application's title, the program file's name.
    ASSERT_TRUE(uitest::WaitFor([&] { return (box = MessageBoxUp()) != nullptr; })) << "no message after Install";
    ::WaitForInputIdle(process.hProcess, 60000);
    EXPECT_EQ(setuptest::ReadMessage(box).text, setuptest::kDone);

    HWND ok = ::GetDlgItem(box, IDOK);
    ASSERT_NE(ok, nullptr);
    ::PostMessageA(ok, WM_KEYDOWN, VK_RETURN, 1);
    ::PostMessageA(ok, WM_KEYUP, VK_RETURN, 0xC0000001);
    ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0) << "the program did not end";

    // The times first: reading the file may count as an access.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(::GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(UnixTime(data.ftLastWriteTime), GetParam().modified) << "modification time";
    EXPECT_EQ(UnixTime(data.ftLastAccessTime), GetParam().accessed) << "access time";
    EXPECT_TRUE(ReadAll(target) == full) << "the installed vorlane.exe is not the full build";

    for (const char* side : kSideNames)
        EXPECT_EQ(ReadAll(product.path() + side), ReadAll(program.path() + side)) << side;
    EXPECT_FALSE(Exists(program.path() + "oldpatch.mdf"));
    EXPECT_FALSE(Exists(program.path() + "newpatch.mdf"));
    EXPECT_FALSE(Exists(product.path() + "__sfw.exe"));
    EXPECT_TRUE(Exists(program.path() + "Setup.exe"));
}

// The customer still has the demo open, started from the target folder:
// Install names it and changes nothing; closed, Retry upgrades.
TEST_P(Upgrade, TheDemoStillRunningIsNamedAndRetryUpgradesOnceItIsClosed) {
    PROCESS_INFORMATION vorlane{};
    ASSERT_TRUE(uitest::StartProcess(L"\"" + uitest::Widen(target) + L"\"", uitest::Widen(product.path()), &vorlane));
    const struct Stopped {
        PROCESS_INFORMATION& p;
        ~Stopped() {
            if (::WaitForSingleObject(p.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(p.hProcess, 99);
            ::CloseHandle(p.hProcess);
            ::CloseHandle(p.hThread);
        }
    } stopped{vorlane};
    ::WaitForInputIdle(vorlane.hProcess, 60000);
    HWND editor = nullptr;
    ASSERT_TRUE(uitest::WaitFor([&] {
        return (editor = uitest::FindProcessWindow(vorlane.dwProcessId, "Vorlane 1.1 - Demo version")) != nullptr ||
               (editor = uitest::FindProcessWindow(vorlane.dwProcessId, "Vorlane 1.0 - Demo version")) != nullptr;
    })) << "the demo shows no window";
    const std::string installed = ReadAll(target);

    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(PressInstall());
    const setuptest::Message m = AwaitMessage(std::string("message-in-use-") + GetParam().name);
    ASSERT_NE(m.box, nullptr);
    const std::string first = "Vorlane can't be upgraded while its files are in use.\nPlease close ";
    EXPECT_EQ(m.text.substr(0, first.size()), first) << m.text;
    EXPECT_NE(m.text.find("vorlane.exe"), std::string::npos) << "the program is not named: " << m.text;
    EXPECT_NE(::GetDlgItem(m.box, IDRETRY), nullptr);
    EXPECT_NE(::GetDlgItem(m.box, IDCANCEL), nullptr);
    EXPECT_TRUE(ReadAll(target) == installed) << "the target was changed";
    EXPECT_FALSE(Exists(product.path() + "__sfw.exe")) << "NEW was built";
    EXPECT_TRUE(Exists(program.path() + "oldpatch.mdf"));
    for (const char* side : kSideNames) EXPECT_FALSE(Exists(product.path() + side)) << side << " copied";

    ::PostMessageA(editor, WM_CLOSE, 0, 0);
    ASSERT_EQ(::WaitForSingleObject(vorlane.hProcess, 60000), WAIT_OBJECT_0) << "the demo did not close";
    ASSERT_NO_FATAL_FAILURE(Answer(m, IDRETRY));
    const setuptest::Message done = AwaitMessage("");
    ASSERT_NE(done.box, nullptr);
    EXPECT_EQ(done.text, setuptest::kDone);
    ASSERT_NO_FATAL_FAILURE(Confirm(done));
    ASSERT_TRUE(Ended()) << "the program did not end";
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_TRUE(ReadAll(target) == full) << "the installed vorlane.exe is not the full build";
    for (const char* side : kSideNames)
        EXPECT_EQ(ReadAll(product.path() + side), ReadAll(program.path() + side)) << side;
}

INSTANTIATE_TEST_SUITE_P(Builds, Upgrade,
                         ::testing::Values(Case{"CurrentDemo", VORLANE_DEMO, kNewPatchModified, kNewPatchAccessed},
                                           Case{"EarlierDemo", VORLANE_EARLIER, kOldPatchModified, kOldPatchAccessed}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
