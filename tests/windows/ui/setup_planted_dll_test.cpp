// DLLs planted in the download folder. Setup.exe runs elevated from the folder
// the user saved it to, where a web page may have saved DLLs under the names of
// system DLLs that are not known DLLs. Windows looks for such a DLL in the
// program's folder first, also when a system DLL asks for it; none of them may
// load, neither at start nor when the file dialog opens.
//
// Wine prefers its own built-in DLLs to one beside the program; set to native
// first for the program (its AppDefaults in the registry), it searches as
// Windows does. What Wine does not honour is the load configuration's
// DependentLoadFlags (pe_check.py reads it back from the built file instead):
// the static imports are kept to known DLLs, and every later load is
// restricted at start, which Wine does honour.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <string>
#include <vector>

#include "mdf_builder.h"
#include "resource.h"
#include "setup_driver.h"
#include "ui_test_support.h"

namespace {

using setuptest::AsText;
using uitest::Exists;

// Not version.dll, which Windows also loads on demand: Wine's own user32 imports
// it, so under Wine it comes with the static imports, the part of the search
// that only the load configuration restricts (Windows' user32 imports no such
// DLL: its imports are known DLLs themselves).
// The Open dialog brings msimg32, winspool.drv and compstui besides comctl32 and
// uxtheme (Wine's +loaddll trace at Browse).
constexpr const char* kPlantedNames[] = {"comctl32.dll", "comdlg32.dll", "uxtheme.dll", "dwmapi.dll",
                                         "propsys.dll",  "cryptbase.dll", "profapi.dll", "userenv.dll",
                                         "msimg32.dll",  "winspool.drv",  "compstui.dll"};

// The DLL override's name: the file name, without ".dll" where it has that.
std::string ModuleName(const std::string& file) {
    return file.size() > 4 && file.compare(file.size() - 4, 4, ".dll") == 0 ? file.substr(0, file.size() - 4) : file;
}

// The planted names native first for one program, as long as the object lives.
class NativeFirst {
public:
    explicit NativeFirst(const std::string& program)
        : app_("Software\\Wine\\AppDefaults\\" + program), key_(app_ + "\\DllOverrides") {
        HKEY key;
        if (::RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
            ADD_FAILURE() << "can't create HKCU\\" << key_;
            return;
        }
        static constexpr char kOrder[] = "native,builtin";
        for (const char* name : kPlantedNames)
            EXPECT_EQ(::RegSetValueExA(key, ModuleName(name).c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(kOrder), sizeof kOrder),
                      ERROR_SUCCESS)
                << name;
        ::RegCloseKey(key);
    }
    ~NativeFirst() {
        ::RegDeleteKeyA(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteKeyA(HKEY_CURRENT_USER, app_.c_str());  // only if nothing else is set there
    }
    NativeFirst(const NativeFirst&) = delete;
    NativeFirst& operator=(const NativeFirst&) = delete;

private:
    std::string app_;
    std::string key_;
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What came from the folder: the planted DLLs that left their marker, and the
// modules of the running program that lie there, the program itself aside.
std::vector<std::string> LoadedFromFolder(const std::string& folder, DWORD process) {
    std::vector<std::string> found;
    for (const char* name : kPlantedNames)
        if (Exists(folder + name + ".loaded")) found.push_back(std::string(name) + " ran");
    const std::vector<std::string> modules = uitest::ModulesOf(process);
    if (modules.empty()) found.push_back("<no modules listed>");
    const std::string inFolder = Lower(folder);
    for (size_t i = 1; i < modules.size(); ++i) {
        const std::string path = Lower(modules[i]);
        if (path.compare(0, inFolder.size(), inFolder) == 0) found.push_back(modules[i] + " loaded");
    }
    return found;
}

bool Loaded(DWORD process, const std::string& path) {
    for (const std::string& module : uitest::ModulesOf(process))
        if (Lower(module) == Lower(path)) return true;
    return false;
}

std::string SystemFolder() {
    char folder[MAX_PATH];
    const UINT n = ::GetSystemDirectoryA(folder, sizeof folder);
    return std::string(folder, n) + "\\";
}

std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += "\n  " + item;
    return text;
}

class PlantedDlls : public setuptest::SetupDriver {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SetupDriver::SetUp());
        for (const char* name : kPlantedNames)
            ASSERT_TRUE(::CopyFileA(uitest::WindowsPath(PLANTED_MARKER_DLL).c_str(),
                                    (program.path() + name).c_str(), FALSE))
                << name;
    }
};

TEST_F(PlantedDlls, NoneLoadsIntoSetupAndItStillInstalls) {
    const NativeFirst nativeFirst("Setup.exe");
    ASSERT_NO_FATAL_FAILURE(RegisterProduct());
    const mdftest::Bytes demo = setuptest::DemoBuild();
    product.Write("vorlane.exe", AsText(demo));
    const mdftest::Built full = setuptest::FullBuildPatch(demo);
    program.Write(NAME_FIRST_PATCH, AsText(full.file));
    program.Write(NAME_SECOND_PATCH, AsText(full.file));
    const std::string dialogLibrary = SystemFolder() + "comdlg32.dll";

    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<std::string> planted = LoadedFromFolder(program.path(), process.dwProcessId);
    EXPECT_TRUE(planted.empty()) << "at start:" << Listed(planted);
    EXPECT_FALSE(Loaded(process.dwProcessId, dialogLibrary)) << "the file dialog's library is loaded at start";

    // Browse..., and the Open dialog cancelled.
    HWND open = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenWithBrowse(&open));
    planted = LoadedFromFolder(program.path(), process.dwProcessId);
    EXPECT_TRUE(planted.empty()) << "with the Open dialog up:" << Listed(planted);
    EXPECT_TRUE(Loaded(process.dwProcessId, dialogLibrary)) << "the Open dialog without " << dialogLibrary;
    // Clicked again while the dialog stays: under load a click can reach it
    // before its button takes input, and a second Cancel is harmless.
    for (int attempt = 0; attempt < 10 && ::IsWindow(open); ++attempt) {
        RaiseAboveOthers(open);
        ASSERT_EQ(uitest::InputBatch().Click(::GetDlgItem(open, IDCANCEL)).Send(), 3u);
        for (int i = 0; i < 300 && ::IsWindow(open); ++i) ::Sleep(10);
    }
    ASSERT_FALSE(::IsWindow(open)) << "Cancel did not close the Open dialog";

    // Install.
    ASSERT_NO_FATAL_FAILURE(PressInstall());
    const setuptest::Message done = AwaitMessage("");
    EXPECT_EQ(done.text, setuptest::kDone);
    planted = LoadedFromFolder(program.path(), process.dwProcessId);
    EXPECT_TRUE(planted.empty()) << "after the install:" << Listed(planted);
    ASSERT_NO_FATAL_FAILURE(Confirm(done));
    ASSERT_TRUE(Ended());
    EXPECT_TRUE(uitest::ReadAll(target) == AsText(full.expectedNew)) << "the target is not the full build";
}

// The same folder, overrides and checks with a program that does not restrict
// its DLL search: they see the planted DLLs it loads.
TEST_F(PlantedDlls, AProgramWithoutTheRestrictionLoadsThem) {
    const NativeFirst nativeFirst("planting_probe.exe");
    ASSERT_TRUE(::CopyFileA(uitest::WindowsPath(PLANTING_PROBE_EXE).c_str(),
                            (program.path() + "planting_probe.exe").c_str(), FALSE));
    ASSERT_TRUE(uitest::StartProgram(
        {"\"" + program.path() + "planting_probe.exe\" uxtheme.dll dwmapi.dll", program.path()}, &process));
    ASSERT_TRUE(uitest::WaitFor([&] { return Exists(program.path() + "planting_probe.done") || !Running(); }));
    ASSERT_TRUE(Running()) << "the probe ended before its modules could be listed";

    const std::string listed = Lower(Listed(LoadedFromFolder(program.path(), process.dwProcessId)));
    // comdlg32 as a static import, the others loaded by name.
    for (const char* name : {"comdlg32", "uxtheme", "dwmapi"}) {
        EXPECT_NE(listed.find(std::string(name) + ".dll ran"), std::string::npos) << name << "; seen:" << listed;
        EXPECT_NE(listed.find("\\" + std::string(name) + ".dll loaded"), std::string::npos) << name << "; seen:" << listed;
    }
}

}  // namespace
