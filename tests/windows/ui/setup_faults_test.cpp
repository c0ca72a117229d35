// Setup.exe after an install that the file system refuses, driven with real
// clicks: a read-only target, a target another process holds open (sharing
// read, as a running program holds its executable, and sharing nothing), and a
// target folder that can't be written, another install holding the temporary
// file beside the target; a target folder on another volume than
// the target, and a target held open only for a moment, which both succeed.
// Each failure's message and icon, then
// what stays on disk (the demo build byte for byte, both patches, no temporary
// file, no side file); then the fault is removed and Install, pressed again in
// the same dialog, completes the upgrade.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "mdf_builder.h"
#include "resource.h"
#include "setup_driver.h"
#include "ui_test_support.h"

namespace install = tavisto::install;

namespace {

using setuptest::AsText;
using uitest::Exists;
using uitest::ReadAll;

constexpr const char* kConvertFailed = install::OutcomeOf(install::kInstallFailed).message;
constexpr const char* kWrongVersion = install::OutcomeOf(install::kInstallWrongTarget).message;

// The message for a file that another program holds open.
std::string HeldText(const std::string& file) {
    return "Vorlane can't be upgraded while another program uses " + file +
           ".\nPlease close that program, then try again.";
}

class SetupFaults : public setuptest::SetupDriver {
protected:
    const mdftest::Bytes demo = setuptest::DemoBuild();
    const mdftest::Built full = setuptest::FullBuildPatch(demo);
    std::string otherPatch;
    // Where the temporary file and the side files go: the target's folder.
    std::string folder;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SetupDriver::SetUp());
        ASSERT_NO_FATAL_FAILURE(RegisterProduct());
        folder = product.path();
        product.Write("vorlane.exe", AsText(demo));
        mdftest::Bytes other = demo;
        other[100] ^= 0x55;
        otherPatch = AsText(setuptest::FullBuildPatch(other).file);
        program.Write(NAME_FIRST_PATCH, AsText(full.file));
        program.Write(NAME_SECOND_PATCH, otherPatch);
        for (const char* side : setuptest::kSideNames) program.Write(side, side);
    }

    // Install pressed with the fault in place: the failure's message with the
    // exclamation mark, answered with OK (or, for a file in use, whose box
    // offers Retry, with Cancel); the dialog back as it was, nothing changed on disk.
    void ExpectFailure(const std::string& shot, const std::string& text,
                       const std::function<std::string()>& readTarget = nullptr) {
        ASSERT_NO_FATAL_FAILURE(PressInstall());
        const setuptest::Message m = AwaitMessage(shot);
        ASSERT_NE(m.box, nullptr);
        EXPECT_EQ(m.text, text);
        EXPECT_GT(m.orange, 100) << "orange " << m.orange << ", blue " << m.blue;
        EXPECT_EQ(m.blue, 0) << "orange " << m.orange << ", blue " << m.blue;
        EXPECT_FALSE(::IsWindowEnabled(main)) << "the box is modal";
        const bool inUse = text.find("in use") != std::string::npos || text.find("uses") != std::string::npos;
        EXPECT_EQ(::GetDlgItem(m.box, IDRETRY) != nullptr, inUse) << "Retry offered";
        ASSERT_NO_FATAL_FAILURE(Answer(m, inUse ? IDCANCEL : IDOK));
        ExpectDialogBack(shot, target);
        EXPECT_TRUE(::IsWindowEnabled(Item(IDOK))) << "Install can be pressed again";

        const std::string now = readTarget ? readTarget() : ReadAll(target);
        EXPECT_TRUE(now == AsText(demo)) << "the target is not the demo build any more (" << now.size() << " bytes)";
        EXPECT_TRUE(ReadAll(program.path() + NAME_FIRST_PATCH) == AsText(full.file)) << NAME_FIRST_PATCH;
        EXPECT_TRUE(ReadAll(program.path() + NAME_SECOND_PATCH) == otherPatch) << NAME_SECOND_PATCH;
        EXPECT_FALSE(Exists(folder + install::kTemporaryName)) << "the temporary file is left";
        for (const char* side : setuptest::kSideNames) EXPECT_NE(ReadAll(folder + side), side) << side << " copied";
    }

    // The path typed into the path field with real keys over what it showed;
    // the target folder stays the registry's.
    void TypePath(const std::string& path) {
        ASSERT_NO_FATAL_FAILURE(TypeInto(Item(IDC_TARGET_PATH), path));
        EXPECT_TRUE(uitest::WaitFor([&] { return ::IsWindowEnabled(Item(IDOK)) != FALSE; }));
    }

    // Install pressed again: the upgrade completes and the program ends.
    void ExpectUpgrade() {
        ASSERT_NO_FATAL_FAILURE(PressInstall());
        ExpectUpgraded();
    }

    // The success message, confirmed: the program ends with exit code 0 and
    // the full build is in place.
    void ExpectUpgraded() {
        const setuptest::Message m = AwaitMessage("");
        ASSERT_NE(m.box, nullptr);
        EXPECT_EQ(m.text, setuptest::kDone);
        EXPECT_GT(m.blue, 100) << "orange " << m.orange << ", blue " << m.blue;
        ASSERT_NO_FATAL_FAILURE(Confirm(m));
        ASSERT_TRUE(Ended()) << "the success message was dismissed, the program goes on";
        EXPECT_EQ(ExitCode(), 0u);
        EXPECT_TRUE(ReadAll(target) == AsText(full.expectedNew)) << "the target is not the full build";
        EXPECT_FALSE(Exists(program.path() + NAME_FIRST_PATCH));
        EXPECT_FALSE(Exists(program.path() + NAME_SECOND_PATCH));
        EXPECT_FALSE(Exists(folder + install::kTemporaryName));
        EXPECT_FALSE(Exists(product.path() + install::kTemporaryName));
        for (const char* side : setuptest::kSideNames) EXPECT_EQ(ReadAll(folder + side), side);
    }

    // Browse..., the path typed into the Open dialog's file-name field, Enter.
    void ChooseWithBrowse(const std::string& path) {
        HWND open = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenWithBrowse(&open));
        RaiseAboveOthers(open);
        HWND name = FileNameField(open);
        ASSERT_NE(name, nullptr) << "no file-name field in the Open dialog";
        ASSERT_NO_FATAL_FAILURE(TypeInto(name, path));
        ::WaitForInputIdle(process.hProcess, 60000);
        ::RedrawWindow(open, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        ::WaitForInputIdle(process.hProcess, 60000);
        uitest::Screenshot(open, "browse-writable-folder");
        // Enter goes where the path went: the field, focused in the foreground dialog.
        ASSERT_NO_FATAL_FAILURE(ClickUntilFocused(name));
        ASSERT_EQ(uitest::InputBatch().Key(VK_RETURN).Send(), 2u);
        ASSERT_TRUE(uitest::WaitFor([&] { return !::IsWindow(open); })) << "Enter did not close the Open dialog";
        EXPECT_TRUE(uitest::WaitFor([&] { return uitest::TextOf(Item(IDC_TARGET_PATH)) == path; }))
            << "the path field shows " << uitest::TextOf(Item(IDC_TARGET_PATH));
        EXPECT_TRUE(uitest::WaitFor([&] { return ::IsWindowEnabled(Item(IDOK)) != FALSE; }));
    }

    // The common dialog's file-name field: an edit of its own, or the edit in a combo box.
    static HWND FileNameField(HWND dialog) {
        constexpr int kEdit = 0x480, kCombo = 0x47C;
        if (HWND edit = ::GetDlgItem(dialog, kEdit); edit != nullptr && ::IsWindowVisible(edit)) return edit;
        HWND combo = ::GetDlgItem(dialog, kCombo);
        if (combo == nullptr) return nullptr;
        HWND found = nullptr;
        ::EnumChildWindows(combo, FindEdit, reinterpret_cast<LPARAM>(&found));
        return found;
    }
    static BOOL CALLBACK FindEdit(HWND child, LPARAM lParam) {
        char cls[16] = {};
        ::GetClassNameA(child, cls, sizeof cls);
        if (::lstrcmpiA(cls, "Edit") != 0) return TRUE;
        *reinterpret_cast<HWND*>(lParam) = child;
        return FALSE;
    }
};

TEST_F(SetupFaults, ReadOnlyTargetIsKeptAndInstallWorksOnceTheAttributeIsCleared) {
    ASSERT_TRUE(::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ExpectFailure("message-fault-read-only", kConvertFailed));
    EXPECT_NE(::GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "the attribute was cleared";

    ASSERT_TRUE(::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL));
    ExpectUpgrade();
}

// Held past the replacement's retries by a program that no one can name (this
// test program, which runs from elsewhere): the message says the file is in
// use and offers Retry. Cancel keeps everything; Retry once it is let go
// installs.
TEST_F(SetupFaults, TargetHeldOpenSharingReadIsSaidToBeInUseAndRetryInstallsOnceClosed) {
    setuptest::HeldOpen held(target, FILE_SHARE_READ);
    ASSERT_TRUE(held.held());
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ExpectFailure("message-fault-held-open", HeldText(target)));

    ASSERT_NO_FATAL_FAILURE(PressInstall());
    const setuptest::Message m = AwaitMessage("");
    ASSERT_NE(m.box, nullptr);
    EXPECT_EQ(m.text, HeldText(target));
    held.Close();
    ASSERT_NO_FATAL_FAILURE(Answer(m, IDRETRY));
    ExpectUpgraded();
}

// A scanner that opens the target for a moment, as the replacement comes: the
// install waits for it and completes.
TEST_F(SetupFaults, TargetHeldOpenForAMomentIsWaitedFor) {
    setuptest::HeldOpen held(target, FILE_SHARE_READ);
    ASSERT_TRUE(held.held());
    // Let go half a second after NEW is there; until then it can't take the target's place.
    std::thread letGo([&] {
        for (int i = 0; i < 6000 && !Exists(folder + install::kTemporaryName); ++i) ::Sleep(5);
        ::Sleep(500);
        held.Close();
    });
    const struct Joined {
        std::thread& thread;
        ~Joined() { thread.join(); }
    } joined{letGo};
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectUpgrade();
}

TEST_F(SetupFaults, TargetHeldOpenSharingNothingCantBeReadAndInstallWorksOnceClosed) {
    setuptest::HeldOpen held(target, 0);
    ASSERT_TRUE(held.held());
    ASSERT_EQ(ReadAll(target), "<missing>") << "the handle does not keep others from reading";
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ExpectFailure("message-fault-held-exclusive", kWrongVersion, [&] { return held.Content(); }));

    held.Close();
    ExpectUpgrade();
}

// Another install on the same target, still building: it holds its
// temporary file beside the target as the runtime holds a new file (writing,
// sharing read and delete). Install says so with OK only; nothing changes,
// the other's file included. Once the other has let go, what it left is a
// left-over, and Install upgrades.
TEST_F(SetupFaults, AnotherInstallHoldingTheTemporaryFileIsSaidAndNothingChanges) {
    const std::string temporary = folder + install::kTemporaryName;
    const std::string partial = "the other install's NEW, half built";
    HANDLE other = ::CreateFileA(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const struct Closed {
        HANDLE& handle;
        ~Closed() {
            if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
        }
    } closed{other};
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(other, partial.data(), static_cast<DWORD>(partial.size()), &written, nullptr));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(PressInstall());
    const setuptest::Message m = AwaitMessage("message-another-install");
    ASSERT_NE(m.box, nullptr);
    EXPECT_EQ(m.text, TEXT_ANOTHER_INSTALL);
    EXPECT_GT(m.orange, 100) << "orange " << m.orange << ", blue " << m.blue;
    EXPECT_EQ(m.blue, 0) << "orange " << m.orange << ", blue " << m.blue;
    EXPECT_EQ(::GetDlgItem(m.box, IDRETRY), nullptr) << "Retry offered";
    ASSERT_NO_FATAL_FAILURE(Answer(m, IDOK));
    ExpectDialogBack("message-another-install", target);

    EXPECT_TRUE(ReadAll(target) == AsText(demo)) << "the target is not the demo build any more";
    EXPECT_TRUE(ReadAll(program.path() + NAME_FIRST_PATCH) == AsText(full.file)) << NAME_FIRST_PATCH;
    EXPECT_TRUE(ReadAll(program.path() + NAME_SECOND_PATCH) == otherPatch) << NAME_SECOND_PATCH;
    EXPECT_EQ(ReadAll(temporary), partial) << "the other install's file";
    for (const char* side : setuptest::kSideNames) EXPECT_NE(ReadAll(folder + side), side) << side << " copied";

    ::CloseHandle(other);
    other = INVALID_HANDLE_VALUE;
    ExpectUpgrade();
    EXPECT_FALSE(Exists(temporary));
}

// An install that was cut short after the build leaves a finished NEW under
// the temporary name; it can only be the installer's own, so the next
// Install removes it and completes at once.
TEST_F(SetupFaults, ATemporaryFileLeftByAnInterruptedInstallCostsNoFailedInstall) {
    product.Write(install::kTemporaryName, AsText(full.expectedNew));
    ASSERT_NO_FATAL_FAILURE(Start());
    ExpectUpgrade();
}

// Every side file's destination is checked before the target is replaced: a
// folder in its place, a read-only file or one held open, and the install fails with
// nothing changed rather than reporting a success without the side file.
TEST_F(SetupFaults, ASideFileThatCantBeCopiedFailsTheInstallBeforeAnythingChanges) {
    const std::string map = folder + "default.map";
    ASSERT_TRUE(::CreateDirectoryA(map.c_str(), nullptr));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ExpectFailure("message-fault-side-file-folder", kConvertFailed));
    EXPECT_NE(::GetFileAttributesA(map.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << "the folder is gone";
    ASSERT_TRUE(::RemoveDirectoryA(map.c_str()));

    const std::string notes = folder + "notes.doc";
    product.Write("notes.doc", "the user's notes");
    ASSERT_TRUE(::SetFileAttributesA(notes.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_NO_FATAL_FAILURE(ExpectFailure("", kConvertFailed));
    EXPECT_EQ(ReadAll(notes), "the user's notes");

    ASSERT_TRUE(::SetFileAttributesA(notes.c_str(), FILE_ATTRIBUTE_NORMAL));
    {
        // Held by a program that shares reading only, as an open document is.
        setuptest::HeldOpen held(notes, FILE_SHARE_READ);
        ASSERT_TRUE(held.held());
        ASSERT_NO_FATAL_FAILURE(ExpectFailure("", HeldText(notes)));
        EXPECT_EQ(held.Content(), "the user's notes");
    }
    ExpectUpgrade();
}

// The product folder in the registry is a read-only view of a writable folder,
// a mount that the test's ctest fixture makes (as root). Browse then picks the
// same file through the writable folder, which moves the temporary file and the
// side files there too.
TEST_F(SetupFaults, TargetFolderNotWritableIsKeptAndInstallWorksThroughTheWritableFolder) {
    const std::string writable = uitest::WindowsPath(FAULTS_WRITABLE) + "\\";
    const std::string readOnly = uitest::WindowsPath(FAULTS_READ_ONLY) + "\\";
    if (!Exists(writable) || !Exists(readOnly))
        GTEST_SKIP() << "no " << writable << " or " << readOnly << ": the ctest fixture setup_faults.mount makes them";
    auto clear = [&] {
        ::DeleteFileA((writable + "vorlane.exe").c_str());
        ::DeleteFileA((writable + install::kTemporaryName).c_str());
        for (const char* side : setuptest::kSideNames) ::DeleteFileA((writable + side).c_str());
    };
    clear();
    const struct Cleared {
        std::function<void()> clear;
        ~Cleared() { clear(); }
    } cleared{clear};

    const std::string probe = readOnly + "probe.tmp";
    HANDLE file = ::CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        ::DeleteFileA(probe.c_str());
        GTEST_SKIP() << readOnly << " can be written: it is not the read-only mount that the ctest fixture "
                     << "setup_faults.mount makes as root";
    }
    ASSERT_TRUE(uitest::WriteAll(writable + "vorlane.exe", AsText(demo)));
    ASSERT_TRUE(ReadAll(readOnly + "vorlane.exe") == AsText(demo)) << readOnly << " is not a view of " << writable;

    ASSERT_NO_FATAL_FAILURE(RegisterProduct(readOnly));
    target = readOnly + "vorlane.exe";
    folder = readOnly;
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ExpectFailure("message-fault-folder-read-only", kConvertFailed));

    ASSERT_NO_FATAL_FAILURE(ChooseWithBrowse(writable + "vorlane.exe"));
    target = writable + "vorlane.exe";
    folder = writable;
    ExpectUpgrade();
}

// The registry's folder, where the side files go, on drive T: (a tmpfs, so a
// rename from there to the target on C: would cross file systems as between
// two Windows volumes); the target's path typed in. NEW is built beside the
// target, on C:. First a folder in the way there: nothing changes; then the
// upgrade.
TEST_F(SetupFaults, TargetFolderOnAnotherVolumeGetsTheUpgradeWithNewBuiltBesideTheTarget) {
    const std::string other = "T:\\setup-faults-" + std::to_string(::GetCurrentProcessId()) + "\\";
    if (!Exists("T:\\") || !::CreateDirectoryA(other.c_str(), nullptr))
        GTEST_SKIP() << "no drive T: here: the ctest fixture second_volume.mount makes it as root";
    const struct Removed {
        std::string folder;
        ~Removed() {
            ::DeleteFileA((folder + install::kTemporaryName).c_str());
            for (const char* side : setuptest::kSideNames) ::DeleteFileA((folder + side).c_str());
            ::RemoveDirectoryA(folder.c_str());
        }
    } removed{other};
    const std::string inTheWay = product.path() + install::kTemporaryName;
    ASSERT_TRUE(::CreateDirectoryA(inTheWay.c_str(), nullptr));

    ASSERT_NO_FATAL_FAILURE(RegisterProduct(other));
    folder = other;
    ASSERT_NO_FATAL_FAILURE(Launch());
    RaiseAboveOthers(main);
    ASSERT_NO_FATAL_FAILURE(TypePath(target));
    ASSERT_NO_FATAL_FAILURE(ExpectFailure("message-fault-temporary-beside-target", kConvertFailed));
    EXPECT_NE(::GetFileAttributesA(inTheWay.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << "the folder in the way";

    ASSERT_TRUE(::RemoveDirectoryA(inTheWay.c_str()));
    ExpectUpgrade();
}

}  // namespace
