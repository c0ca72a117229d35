// Setup.exe as signed with the vendor's certificate (a throw-away one here,
// made by the packaging.sign_copies fixture): Windows finds the same manifest,
// version and icon resources in it as in the unsigned program, and it still
// upgrades the demo build, driven from outside with real clicks.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "resource.h"
#include "setup_driver.h"
#include "ui_test_support.h"

namespace {

using setuptest::AsText;

// A resource of a program, as the loader finds it; empty when it has none.
std::string ResourceOf(const std::string& program, LPCSTR type, LPCSTR name) {
    HMODULE module = ::LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return {};
    std::string bytes;
    if (HRSRC found = ::FindResourceA(module, name, type)) {
        if (HGLOBAL loaded = ::LoadResource(module, found))
            bytes.assign(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
    }
    ::FreeLibrary(module);
    return bytes;
}

class SignedSetup : public setuptest::SetupDriver {
protected:
    const std::string signed_ = uitest::WindowsPath(SIGNED_SETUP_EXE);
    const std::string unsigned_ = uitest::WindowsPath(SETUP_EXE);

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SetupDriver::SetUp());
        ASSERT_TRUE(::CopyFileA(signed_.c_str(), (program.path() + "Setup.exe").c_str(), FALSE));
        ASSERT_NO_FATAL_FAILURE(RegisterProduct());
    }
};

TEST_F(SignedSetup, KeepsItsManifestVersionAndIcon) {
    ASSERT_NE(uitest::ReadAll(signed_), uitest::ReadAll(unsigned_)) << "the copy is not signed";
    const struct {
        const char* what;
        LPCSTR type;
        LPCSTR name;
    } resources[] = {
        {"manifest", RT_MANIFEST, MAKEINTRESOURCEA(1)},
        {"version", RT_VERSION, MAKEINTRESOURCEA(1)},
        {"icon", RT_GROUP_ICON, MAKEINTRESOURCEA(IDI_APPLICATION_ICON)},
        {"main dialog", RT_DIALOG, MAKEINTRESOURCEA(IDD_INSTALLER)},
    };
    for (const auto& r : resources) {
        const std::string have = ResourceOf(signed_, r.type, r.name);
        EXPECT_FALSE(have.empty()) << r.what;
        EXPECT_TRUE(have == ResourceOf(unsigned_, r.type, r.name)) << r.what << " differs from the unsigned program's";
    }
}

TEST_F(SignedSetup, UpgradesTheDemoBuild) {
    const mdftest::Bytes demo = setuptest::DemoBuild();
    product.Write("vorlane.exe", AsText(demo));
    const mdftest::Built full = setuptest::FullBuildPatch(demo);
    program.Write("oldpatch.mdf", AsText(full.file));
    program.Write("newpatch.mdf", AsText(full.file));
    for (const char* side : setuptest::kSideNames) program.Write(side, side);
    ASSERT_NO_FATAL_FAILURE(Start());

    ASSERT_NO_FATAL_FAILURE(PressInstall());
    const setuptest::Message m = AwaitMessage("");
    ASSERT_NE(m.box, nullptr);
    EXPECT_EQ(m.text, setuptest::kDone);
    ASSERT_NO_FATAL_FAILURE(Confirm(m));
    ASSERT_TRUE(Ended());
    EXPECT_TRUE(uitest::ReadAll(target) == AsText(full.expectedNew)) << "the target is not the full build";
    for (const char* side : setuptest::kSideNames) EXPECT_EQ(uitest::ReadAll(product.path() + side), side);
}

}  // namespace
