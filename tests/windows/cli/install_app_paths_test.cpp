// tavisto.exe install without --target, as a deployment script runs it: the
// target is the product in the folder its App Paths entry names, as in
// Setup.exe; with no entry it refuses and nothing changes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "install_results.h"
#include "mdf_builder.h"
#include "setup_driver.h"
#include "ui_test_support.h"

namespace install = tavisto::install;

namespace {

using setuptest::AsText;
using uitest::Exists;
using uitest::ReadAll;

struct Result {
    DWORD code = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

class InstallFromAppPaths : public ::testing::Test {
protected:
    // Removed before and after each test: no entry unless a test writes one.
    uitest::ScopedMachineKey key{setuptest::kProductKey};
    uitest::TempFolder product;
    uitest::TempFolder elsewhere;  // another copy of the demo build, which no run may touch
    uitest::TempFolder program;
    uitest::TempFolder output;
    const mdftest::Bytes demo = setuptest::DemoBuild();
    const mdftest::Built full = setuptest::FullBuildPatch(demo);

    void SetUp() override {
        for (const uitest::TempFolder* folder : {&product, &elsewhere, &program, &output})
            ASSERT_TRUE(folder->made());
        product.Write(install::kProductName, AsText(demo));
        elsewhere.Write(install::kProductName, AsText(demo));
        program.Write(install::kFirstPatchName, AsText(full.file));
        program.Write(install::kSecondPatchName, AsText(full.file));
        program.Write(install::kSideFileNames[0], "notes of the full build");
    }

    // The folder as installers write the value: without the last separator.
    static std::string AsValue(const uitest::TempFolder& folder) { return folder.root(); }
    void Register(const uitest::TempFolder& folder) {
        const std::string value = AsValue(folder);
        ASSERT_TRUE(key.Set("Path", REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1)));
    }

    // tavisto.exe install --from PROGRAM ARGUMENTS, started in `folder` (the
    // product's own folder, where a relative name would find it), its
    // standard output and error read back.
    Result Install(const std::string& arguments, const uitest::TempFolder& folder) {
        Result run;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const std::string outPath = output.Path("out.txt"), errPath = output.Path("err.txt");
        HANDLE out = ::CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE err = ::CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(out, INVALID_HANDLE_VALUE);
        EXPECT_NE(err, INVALID_HANDLE_VALUE);
        STARTUPINFOA start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        start.hStdOutput = out;
        start.hStdError = err;
        std::string command = "\"" + uitest::WindowsPath(TAVISTO_EXE) + "\" install --from \"" + program.root() +
                              "\" " + arguments;
        PROCESS_INFORMATION process{};
        const bool started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                              folder.root().c_str(), &start, &process);
        EXPECT_TRUE(started) << command << ": error " << ::GetLastError();
        if (started) {
            EXPECT_EQ(::WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0) << command;
            ::GetExitCodeProcess(process.hProcess, &run.code);
            ::CloseHandle(process.hProcess);
            ::CloseHandle(process.hThread);
        }
        ::CloseHandle(out);
        ::CloseHandle(err);
        run.out = ReadAll(outPath);
        run.err = ReadAll(errPath);
        return run;
    }

    void ExpectUntouched(const uitest::TempFolder& folder) const {
        EXPECT_EQ(ReadAll(folder.Path(install::kProductName)), AsText(demo)) << folder.root();
        EXPECT_FALSE(Exists(folder.Path(install::kSideFileNames[0]))) << folder.root();
        EXPECT_FALSE(Exists(folder.Path(install::kTemporaryName))) << folder.root();
    }
    void ExpectPatchesKept() const {
        EXPECT_TRUE(Exists(program.Path(install::kFirstPatchName)));
        EXPECT_TRUE(Exists(program.Path(install::kSecondPatchName)));
    }
};

TEST_F(InstallFromAppPaths, TheEntrysFolderIsUpgraded) {
    ASSERT_NO_FATAL_FAILURE(Register(product));
    const Result run = Install("", elsewhere);
    EXPECT_EQ(run.code, 0u) << run.err;
    EXPECT_EQ(run.out, TEXT_INSTALL_DONE "\r\n");  // a text stream on Windows
    EXPECT_EQ(ReadAll(product.Path(install::kProductName)), AsText(full.expectedNew));
    EXPECT_EQ(ReadAll(product.Path(install::kSideFileNames[0])), "notes of the full build");
    EXPECT_FALSE(Exists(program.Path(install::kFirstPatchName)));
    ExpectUntouched(elsewhere);  // the folder it was started in
}

TEST_F(InstallFromAppPaths, WithoutAnEntryItRefusesAndChangesNothing) {
    const Result run = Install("", product);
    EXPECT_EQ(run.code, 64u);
    EXPECT_NE(run.err.find("no App Paths entry"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(install::kProductName), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--target"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    ExpectUntouched(product);
    ExpectPatchesKept();

    // An entry without its Path value is no entry either.
    ASSERT_TRUE(key.Set("Other", REG_SZ, "C:\\", 4));
    const Result noValue = Install("", product);
    EXPECT_EQ(noValue.code, 64u) << noValue.err;
    ExpectUntouched(product);
    ExpectPatchesKept();
}

TEST_F(InstallFromAppPaths, AnEntryWhoseFolderLacksTheProductIsTheMissingTarget) {
    ASSERT_NO_FATAL_FAILURE(Register(output));
    const Result run = Install("", product);
    EXPECT_EQ(run.code, static_cast<DWORD>(install::OutcomeOf(install::kInstallNoTarget).exitCode)) << run.err;
    EXPECT_NE(run.err.find(TEXT_TARGET_MISSING), std::string::npos) << run.err;
    ExpectUntouched(product);
    ExpectPatchesKept();
}

TEST_F(InstallFromAppPaths, TargetGivenWinsOverTheEntry) {
    ASSERT_NO_FATAL_FAILURE(Register(elsewhere));
    const Result run = Install("--target \"" + product.Path(install::kProductName) + "\"", output);
    EXPECT_EQ(run.code, 0u) << run.err;
    EXPECT_EQ(ReadAll(product.Path(install::kProductName)), AsText(full.expectedNew));
    ExpectUntouched(elsewhere);
}

// On 64-bit Windows a 64-bit installer (the 64-bit reg.exe) writes the entry
// into the registry's 64-bit view, a 32-bit one into the 32-bit view, which
// this 32-bit program sees first. Skipped where there is one view only.
class InstallFromAppPathsViews : public InstallFromAppPaths {
protected:
    static std::string NativeRegExe() { return setuptest::RegExe(true); }
    static bool Reg(const std::string& arguments) { return setuptest::RunReg(NativeRegExe(), arguments); }
    static std::string KeyArgument() { return std::string("\"HKLM\\") + setuptest::kProductKey + "\""; }
    void SetUp() override {
        if (NativeRegExe().empty()) GTEST_SKIP() << "no 64-bit registry view here (a 32-bit prefix or system)";
        InstallFromAppPaths::SetUp();
    }
    void TearDown() override {
        if (!NativeRegExe().empty()) Reg("delete " + KeyArgument() + " /f");
    }
    void RegisterIn64BitView(const uitest::TempFolder& folder) {
        ASSERT_TRUE(Reg("add " + KeyArgument() + " /v Path /d \"" + AsValue(folder) + "\" /f"));
    }
};

TEST_F(InstallFromAppPathsViews, The64BitViewIsAskedWhenThe32BitOneHasNoEntry) {
    ASSERT_NO_FATAL_FAILURE(RegisterIn64BitView(product));
    const Result run = Install("", output);
    EXPECT_EQ(run.code, 0u) << run.err;
    EXPECT_EQ(ReadAll(product.Path(install::kProductName)), AsText(full.expectedNew));
}

TEST_F(InstallFromAppPathsViews, The32BitViewComesFirst) {
    ASSERT_NO_FATAL_FAILURE(RegisterIn64BitView(elsewhere));
    ASSERT_NO_FATAL_FAILURE(Register(product));
    const Result run = Install("", output);
    EXPECT_EQ(run.code, 0u) << run.err;
    EXPECT_EQ(ReadAll(product.Path(install::kProductName)), AsText(full.expectedNew));
    ExpectUntouched(elsewhere);
}

}  // namespace
