// The single download as a customer runs it: the demo build installed, the
// one file started from a downloads folder, Setup.exe (unpacked by the
// launcher) driven from outside as a person drives it. Afterwards nothing the
// launcher unpacked is left, and the launcher's exit code is Setup.exe's. A
// damaged download runs nothing and says so; the unpacking folder's access
// list has no entry for ordinary users; a folder an ended run left is removed
// by the next run once no process holds it.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "download.h"
#include "launcher.h"
#include "launcher_names.h"
#include "maker.h"
#include "resource.h"
#include "setup_driver.h"
#include "ui_test_support.h"

namespace install = tavisto::install;

namespace {

namespace names = tavisto::launcher;
using setuptest::AsText;
using uitest::Exists;
using uitest::ReadAll;

constexpr std::int32_t kModified = 946684800;  // 2000-01-01 00:00:00 UTC
constexpr std::int32_t kAccessed = 946771200;  // 2000-01-02

std::int64_t UnixTime(const FILETIME& t) {
    const std::int64_t ticks = (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return (ticks - 116444736000000000LL) / 10000000;
}

tavisto::payload::Bytes Of(const std::string& s) { return {s.begin(), s.end()}; }

// The folders of the launcher's kind in the temporary folder.
std::set<std::string> LauncherFolders() {
    std::set<std::string> found;
    WIN32_FIND_DATAA data;
    const std::string temp = testsupport::SystemTempFolder();
    HANDLE search = ::FindFirstFileA((temp + names::kFolderPrefix + "*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    do found.insert(temp + data.cFileName);
    while (::FindNextFileA(search, &data));
    ::FindClose(search);
    return found;
}

// The file a process runs, in full.
std::string ImageOf(HANDLE process) {
    char path[MAX_PATH];
    DWORD size = MAX_PATH;
    return ::QueryFullProcessImageNameA(process, 0, path, &size) ? std::string(path, size) : std::string();
}

// The SIDs a folder's access list names, as text, and whether it is
// protected from what its parent hands down; its owner.
struct AccessList {
    bool read = false;
    bool isProtected = false;
    bool inherited = false;   // an entry taken from the parent
    bool handedDown = true;   // every entry handed down to files and folders
    std::string owner;
    std::vector<std::string> allowed, other;
};
AccessList Read(PSECURITY_DESCRIPTOR descriptor) {
    AccessList list;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    if (::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) &&
        ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
        list.read = true;
        auto text = [](PSID sid) {
            char* s = nullptr;
            std::string out = ::ConvertSidToStringSidA(sid, &s) ? s : "?";
            if (s != nullptr) ::LocalFree(s);
            return out;
        };
        list.owner = text(owner);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        list.isProtected = ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED);
        for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            if (!::GetAce(dacl, i, &ace)) continue;
            const auto* header = static_cast<ACE_HEADER*>(ace);
            if (header->AceType == ACCESS_ALLOWED_ACE_TYPE)
                list.allowed.push_back(text(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
            else
                list.other.push_back("type " + std::to_string(header->AceType));
            list.inherited = list.inherited || (header->AceFlags & INHERITED_ACE);
            list.handedDown = list.handedDown && (header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) ==
                                                     (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        }
    }
    return list;
}

// A file's or folder's, read back with GetSecurityInfo.
AccessList AccessListOf(const std::string& path) {
    AccessList list;
    HANDLE handle = ::CreateFileA(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return list;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS) {
        list = Read(descriptor);
        ::LocalFree(descriptor);
    }
    ::CloseHandle(handle);
    return list;
}

// The groups that ordinary users are in: Everyone, Users, Authenticated
// Users, Interactive, Guests.
const std::set<std::string> kOrdinaryUsers = {"S-1-1-0", "S-1-5-32-545", "S-1-5-11", "S-1-5-4", "S-1-5-32-546"};

class Download : public setuptest::SetupDriver {
protected:
    uitest::TempFolder downloads;
    std::string download;       // the one file, in the downloads folder
    std::string demo, full;     // the builds
    PROCESS_INFORMATION launcher{};
    std::string unpacked;       // the folder Setup.exe runs from, with its separator

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SetupDriver::SetUp());
        demo = AsText(setuptest::DemoBuild());
        full = AsText(setuptest::FullBuildPatch(setuptest::DemoBuild()).expectedNew);
        product.Write("vorlane.exe", demo);
        ASSERT_NO_FATAL_FAILURE(RegisterProduct());
        download = downloads.Path("Vorlane-upgrade.exe");
        ASSERT_NO_FATAL_FAILURE(Make(download));
    }

    void TearDown() override {
        SetupDriver::TearDown();
        End(&launcher);
    }

    static void End(PROCESS_INFORMATION* p) {
        if (p->hProcess == nullptr) return;
        if (::WaitForSingleObject(p->hProcess, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(p->hProcess, 99);
            ::WaitForSingleObject(p->hProcess, 60000);
        }
        ::CloseHandle(p->hProcess);
        if (p->hThread != nullptr) ::CloseHandle(p->hThread);
        *p = PROCESS_INFORMATION{};
    }

    // The download of Setup.exe, a patch from the demo build to the full
    // build (as both patches) and the four side files.
    void Make(const std::string& path) {
        tavisto::maker::PatchFields fields;
        fields.ownerName = "Zandrel, Ltd.";
        fields.modifyTime = kModified;
        fields.accessTime = kAccessed;
        const auto patch = tavisto::maker::MakePatch(Of(demo), Of(full), fields);
        ASSERT_TRUE(patch.ok) << patch.error;
        std::vector<tavisto::payload::File> files = {{"Setup.exe", Of(ReadAll(program.path() + "Setup.exe"))},
                                                     {install::kFirstPatchName, patch.patch},
                                                     {install::kSecondPatchName, patch.patch}};
        for (const char* side : setuptest::kSideNames) files.push_back({side, Of(std::string("side file ") + side)});
        std::string error;
        ASSERT_TRUE(tavisto::bundle::WriteDownload(uitest::WindowsPath(LAUNCHER_EXE), files, path, &error)) << error;
    }

    // The download started in its folder; Setup.exe, the launcher's child,
    // found with its main dialog up, taking messages.
    void Run(const std::string& file) {
        std::string why;
        ASSERT_TRUE(setuptest::LaunchDownload(uitest::Widen(file), uitest::Widen(downloads.path()), &launcher, &process,
                                              &main, &why))
            << why;
        const std::string image = ImageOf(process.hProcess);
        unpacked = image.substr(0, image.find_last_of('\\') + 1);
        ASSERT_EQ(image, unpacked + "Setup.exe");
    }

    // Setup.exe raised, Install enabled, clicks reaching it.
    void Ready() {
        RaiseAboveOthers(main);
        ASSERT_TRUE(uitest::WaitFor([&] { return ::IsWindowEnabled(Item(IDOK)) != FALSE; }));
        ASSERT_NO_FATAL_FAILURE(ClickUntilFocused(Item(IDC_TARGET_PATH)));
    }

    // Both programs ended; the launcher's exit code is Setup.exe's, and
    // nothing it unpacked is left.
    void ExpectEndedAndGone() {
        ASSERT_EQ(::WaitForSingleObject(launcher.hProcess, 60000), WAIT_OBJECT_0) << "the launcher did not end";
        DWORD setupCode = 1234, launcherCode = 5678;
        ASSERT_TRUE(::GetExitCodeProcess(process.hProcess, &setupCode));
        ASSERT_TRUE(::GetExitCodeProcess(launcher.hProcess, &launcherCode));
        EXPECT_EQ(launcherCode, setupCode) << "the launcher did not pass on Setup.exe's exit code";
        EXPECT_FALSE(Exists(unpacked)) << unpacked << " is left";
        EXPECT_TRUE(LauncherFolders().empty()) << "a folder of the launcher is left";
    }
};

TEST_F(Download, UpgradesTheDemoBuildAndLeavesNothingBehind) {
    ASSERT_TRUE(LauncherFolders().empty());
    ASSERT_NO_FATAL_FAILURE(Run(download));
    // Unpacked where only administrators can write, every file checked.
    EXPECT_EQ(unpacked.rfind(testsupport::SystemTempFolder() + names::kFolderPrefix, 0), 0u) << unpacked;
    EXPECT_EQ(ReadAll(unpacked + "Setup.exe"), ReadAll(program.path() + "Setup.exe"));
    for (const char* side : setuptest::kSideNames) EXPECT_EQ(ReadAll(unpacked + side), std::string("side file ") + side);
    ASSERT_NO_FATAL_FAILURE(Ready());
    uitest::Screenshot(main, "download-setup");

    ASSERT_NO_FATAL_FAILURE(PressInstall());
    const setuptest::Message m = AwaitMessage("download-complete");
    EXPECT_EQ(m.text, setuptest::kDone);
    ASSERT_NO_FATAL_FAILURE(Confirm(m));
    ASSERT_TRUE(Ended());
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndGone());

    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(::GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(UnixTime(data.ftLastWriteTime), kModified) << "modification time";
    EXPECT_EQ(UnixTime(data.ftLastAccessTime), kAccessed) << "access time";
    EXPECT_TRUE(ReadAll(target) == full) << "the installed vorlane.exe is not the full build";
    for (const char* side : setuptest::kSideNames)
        EXPECT_EQ(ReadAll(product.path() + side), std::string("side file ") + side) << side;
    EXPECT_FALSE(Exists(product.path() + "__sfw.exe"));
    EXPECT_TRUE(Exists(download)) << "the download itself is the customer's";
}

// What the launcher makes the folder with: Wine keeps no access list of its
// own (it reads one back from the Unix mode), so the descriptor is read here.
TEST(FolderSecurity, GrantsAdministratorsAndSystemAloneProtectedFromTheParent) {
    tavisto::launcher::FolderSecurity security;
    ASSERT_TRUE(security.ok());
    const AccessList list = Read(security.descriptor());
    ASSERT_TRUE(list.read);
    EXPECT_TRUE(list.isProtected) << "the folder would take entries from the temporary folder";
    EXPECT_EQ(list.owner, "S-1-5-32-544") << "not owned by Administrators";
    EXPECT_EQ(list.allowed, (std::vector<std::string>{"S-1-5-32-544", "S-1-5-18"}));
    EXPECT_TRUE(list.other.empty());
    EXPECT_TRUE(list.handedDown) << "the files would not inherit it";
}

// The folder as the system reports it while Setup.exe runs from it.
TEST_F(Download, TheUnpackingFolderHasNoEntryForOrdinaryUsers) {
    ASSERT_NO_FATAL_FAILURE(Run(download));
    for (const std::string& path : {unpacked, unpacked + "oldpatch.mdf", unpacked + "Setup.exe"}) {
        SCOPED_TRACE(path);
        const AccessList list = AccessListOf(path);
        ASSERT_TRUE(list.read) << "GetSecurityInfo";
        EXPECT_FALSE(list.allowed.empty());
        for (const std::string& sid : list.allowed) EXPECT_EQ(kOrdinaryUsers.count(sid), 0u) << sid;
        EXPECT_FALSE(list.inherited) << "entries taken from the temporary folder";
    }
    ASSERT_NO_FATAL_FAILURE(Ready());
    ::PostMessageA(main, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(Ended());
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndGone());
}

TEST_F(Download, ExitAndAFailedInstallPassOnSetupsExitCodeAndLeaveNothing) {
    // Exit at once: the demo build stays.
    ASSERT_NO_FATAL_FAILURE(Run(download));
    ASSERT_NO_FATAL_FAILURE(Ready());
    ASSERT_TRUE(setuptest::ClickUntilFocused(process.dwThreadId, Item(IDCANCEL)) || !Running());
    if (Running()) uitest::InputBatch().Key(VK_SPACE).Send();
    ASSERT_TRUE(Ended()) << "Exit did not end Setup.exe";
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndGone());
    EXPECT_EQ(ReadAll(target), demo);
    End(&launcher);
    SetupDriver::TearDown();
    process = PROCESS_INFORMATION{};

    // A product that is neither demo build: the failure's message, then Exit.
    product.Write("vorlane.exe", "another program");
    ASSERT_NO_FATAL_FAILURE(Run(download));
    ASSERT_NO_FATAL_FAILURE(Ready());
    ASSERT_NO_FATAL_FAILURE(PressInstall());
    const setuptest::Message m = AwaitMessage("download-failed");
    EXPECT_EQ(m.text, install::OutcomeOf(install::kInstallWrongTarget).message);
    ASSERT_NO_FATAL_FAILURE(Confirm(m));
    ASSERT_TRUE(uitest::WaitFor([&] { return ::IsWindowEnabled(main) != FALSE; }));
    ::PostMessageA(main, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(Ended());
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndGone());
    EXPECT_EQ(ReadAll(target), "another program");
}

TEST_F(Download, ADamagedDownloadRunsNothingAndSaysSo) {
    const std::string good = ReadAll(download);
    std::string changed = good;
    // A byte well inside the payload, the last section.
    changed[good.size() - 3000] ^= 0x01;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {{"one-byte-changed.exe", changed}, {"truncated.exe", good.substr(0, good.size() - 5000)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = downloads.Write(c.name, c.bytes);
        PROCESS_INFORMATION p{};
        if (!uitest::StartProcess(uitest::Widen("\"" + path + "\""), uitest::Widen(downloads.path()), &p)) {
            // The system refuses the file itself: it says so, and nothing runs.
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
            continue;
        }
        const std::string caption = std::string(c.name).substr(0, std::string(c.name).size() - 4);
        HWND box = nullptr;
        EXPECT_TRUE(uitest::WaitFor([&] { return (box = uitest::FindProcessWindow(p.dwProcessId, caption.c_str())) != nullptr; }))
            << "no message";
        if (box != nullptr) {
            const setuptest::Message m = setuptest::ReadMessage(box);
            EXPECT_EQ(m.text.rfind(names::kTextDamaged, 0), 0u) << m.text;
            uitest::Screenshot(box, std::string("download-damaged-") + caption);
            EXPECT_EQ(setuptest::ChildRunning(p.dwProcessId, names::kSetupName), 0u) << "Setup.exe runs";
            EXPECT_TRUE(LauncherFolders().empty()) << "something was unpacked";
            EXPECT_TRUE(setuptest::Confirm(box, true));
        }
        EXPECT_EQ(::WaitForSingleObject(p.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 0;
        ::GetExitCodeProcess(p.hProcess, &code);
        EXPECT_EQ(code, static_cast<DWORD>(names::kExitDamaged));
        End(&p);
    }
    EXPECT_TRUE(LauncherFolders().empty());
}

TEST_F(Download, AFolderLeftByAnEndedRunGoesWithTheNextRunOnceNoProcessHoldsIt) {
    ASSERT_NO_FATAL_FAILURE(Run(download));
    const std::string first = unpacked;
    PROCESS_INFORMATION firstSetup = process;
    process = PROCESS_INFORMATION{};
    // The launcher ended; its Setup.exe runs on and holds the folder.
    ::TerminateProcess(launcher.hProcess, 1);
    ::WaitForSingleObject(launcher.hProcess, 60000);
    End(&launcher);

    ASSERT_NO_FATAL_FAILURE(Run(download));
    EXPECT_NE(unpacked, first);
    EXPECT_TRUE(Exists(first)) << "a folder in use was removed";
    ::PostMessageA(main, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(Ended());
    ASSERT_EQ(::WaitForSingleObject(launcher.hProcess, 60000), WAIT_OBJECT_0);
    EXPECT_FALSE(Exists(unpacked));
    End(&launcher);
    SetupDriver::TearDown();
    process = PROCESS_INFORMATION{};

    // Now no process holds it: the next run removes it.
    End(&firstSetup);
    ASSERT_TRUE(Exists(first));
    ASSERT_NO_FATAL_FAILURE(Run(download));
    EXPECT_FALSE(Exists(first)) << "the folder the ended run left is still there";
    ::PostMessageA(main, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(Ended());
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndGone());
}

// A left folder of the launcher's kind that links elsewhere: the link goes,
// what it points at stays.
TEST_F(Download, ALeftFolderGoesWithoutFollowingALinkInIt) {
    const std::string left = testsupport::SystemTempFolder() + names::kFolderPrefix + "00000000000000aa";
    uitest::TempFolder elsewhere;
    elsewhere.Write("keep.txt", "not the launcher's");
    ASSERT_TRUE(::CreateDirectoryA(left.c_str(), nullptr));
    const std::string target = elsewhere.path().substr(0, elsewhere.path().size() - 1);
    // Wine 8 reports success and makes no link.
    if (!::CreateSymbolicLinkA((left + "\\link").c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
        !Exists(left + "\\link\\keep.txt")) {
        ::RemoveDirectoryA((left + "\\link").c_str());
        ::RemoveDirectoryA(left.c_str());
        GTEST_SKIP() << "no symbolic links to folders can be made here";
    }
    ASSERT_NO_FATAL_FAILURE(Run(download));
    EXPECT_FALSE(Exists(left)) << "the left folder stays";
    EXPECT_EQ(ReadAll(elsewhere.path() + "keep.txt"), "not the launcher's") << "the link was followed";
    ::PostMessageA(main, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(Ended());
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndGone());
}

// The download tavisto.exe bundle made from the three builds of Vorlane with
// the signed launcher, then signed itself (packaging.download_signed): the
// loader takes the signed file, and it upgrades the installed demo build.
TEST_F(Download, TheSignedDownloadOfTheVorlaneBuildsUpgradesTheDemoBuild) {
    product.Write("vorlane.exe", ReadAll(VORLANE_DEMO));
    const std::string file = downloads.Write("Vorlane-signed.exe", ReadAll(uitest::WindowsPath(SIGNED_DOWNLOAD_EXE)));
    ASSERT_NO_FATAL_FAILURE(Run(file));
    ASSERT_NO_FATAL_FAILURE(Ready());
    ASSERT_NO_FATAL_FAILURE(PressInstall());
    const setuptest::Message m = AwaitMessage("download-signed-complete");
    EXPECT_EQ(m.text, setuptest::kDone);
    ASSERT_NO_FATAL_FAILURE(Confirm(m));
    ASSERT_TRUE(Ended());
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndGone());
    EXPECT_TRUE(ReadAll(target) == ReadAll(VORLANE_FULL)) << "the installed vorlane.exe is not the full build";
    for (const char* side : setuptest::kSideNames)
        EXPECT_EQ(ReadAll(product.path() + side), ReadAll(std::string(SIDE_FILES) + side)) << side;
}

}  // namespace
