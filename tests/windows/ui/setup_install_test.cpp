// Setup.exe's Install from outside, with real clicks and keys: the message of
// each result with its icon (screenshots of every box), the upgrade and what it
// leaves on disk, and an install of a large NEW during which the dialog takes
// no input and real clicks on each of its buttons and its path field are
// refused while the progress window shows over it. (Keys during an install,
// which the progress pump hands on untranslated, are covered in-process.)
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "mdf_builder.h"
#include "reference_crc32.h"
#include "resource.h"
#include "setup_driver.h"
#include "ui_test_support.h"

namespace {

using setuptest::AsText;
using setuptest::FullBuildPatch;
using setuptest::kDone;
using setuptest::kSideNames;
using uitest::Exists;
using uitest::ReadAll;

std::uint64_t SizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A patch whose NEW is OLD (two blocks of 32 KiB) repeated: a jump back to the
// start and a copy per repetition, so NEW can be large while the patch stays small.
mdftest::Bytes RepeatingPatch(const mdftest::Bytes& old, std::uint32_t repetitions) {
    constexpr std::uint16_t kBlock = 32768;
    mdftest::BitWriter bits;
    std::uint32_t newCrc = 0;
    for (std::uint32_t i = 0; i < repetitions; ++i) {
        bits.Code(2);
        bits.Bits24(0);
        bits.Code(0);
        newCrc = testsupport::ReferenceCrc32(old.data(), old.size(), newCrc);
    }
    namespace field = mdftest::field;
    mdftest::Bytes f(128, 0);
    std::copy_n("MDF\0001.50", 9, f.begin());
    mdftest::PutLE(f, field::kOldCrc, mdftest::ReferenceCrc32(old), 4);
    mdftest::PutLE(f, field::kAccessTime, 1000000000, 4);
    mdftest::PutLE(f, field::kModifyTime, 1000000000, 4);
    mdftest::PutLE(f, field::kNewCrc, newCrc, 4);
    mdftest::PutLE(f, field::kBlockSize, kBlock, 2);
    mdftest::PutLE(f, field::kNewSize, static_cast<std::uint64_t>(old.size()) * repetitions, 4);
    mdftest::PutLE(f, field::kControlLength, bits.bytes().size(), 4);
    mdftest::PutLE(f, field::kOperationCount, 2ull * repetitions, 4);
    mdftest::PutLE(f, field::kDataOffset, 128 + bits.bytes().size(), 4);
    // Resized, then filled: an insert here draws a false -Warray-bounds from GCC 12.
    f.resize(128 + bits.bytes().size());
    std::copy(bits.bytes().begin(), bits.bytes().end(), f.begin() + 128);
    return f;
}

class SetupInstall : public setuptest::SetupDriver {
protected:
    const mdftest::Bytes demo = setuptest::DemoBuild();
    const mdftest::Built full = FullBuildPatch(demo);
    // A patch for another build, which the demo doesn't fit.
    const std::string forOther = [this] {
        mdftest::Bytes other = demo;
        other[100] ^= 0x55;
        return AsText(FullBuildPatch(other).file);
    }();
    // The demo's patch with a NEW that won't verify.
    const std::string broken = [this] {
        std::string patch = AsText(full.file);
        patch[mdftest::field::kNewCrc] ^= 0x01;
        return patch;
    }();

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SetupDriver::SetUp());
        ASSERT_NO_FATAL_FAILURE(RegisterProduct());
    }
};

TEST_F(SetupInstall, EachResultItsMessageAndIconThenTheUpgradeEndsTheProgram) {
    product.Write("vorlane.exe", AsText(demo));
    ASSERT_NO_FATAL_FAILURE(Start());

    const struct {
        const char* shot;
        std::function<void()> prepare;
        const char* text;
        bool information;  // else the exclamation mark
    } cases[] = {
        {"message-patch-unusable", [] {},
         TEXT_PATCH_UNUSABLE, false},
        {"message-wrong-version",
         [&] {
             program.Write(NAME_FIRST_PATCH, forOther);
             program.Write(NAME_SECOND_PATCH, forOther);
         },
         TEXT_WRONG_VERSION, false},
        {"message-convert-failed", [&] { program.Write(NAME_FIRST_PATCH, broken); },
         TEXT_CONVERT_FAILED,
         false},
        {"message-target-missing",
         [&] {
             program.Write(NAME_FIRST_PATCH, AsText(full.file));
             ::DeleteFileA(target.c_str());
         },
         TEXT_TARGET_MISSING, false},
        {"message-done",
         [&] {
             product.Write("vorlane.exe", AsText(demo));
             for (const char* side : kSideNames) program.Write(side, side);
         },
         kDone, true},
    };
    for (const auto& c : cases) {
        c.prepare();
        ASSERT_NO_FATAL_FAILURE(PressInstall()) << c.shot;
        const setuptest::Message m = AwaitMessage(c.shot);
        ASSERT_NE(m.box, nullptr) << c.shot;
        EXPECT_EQ(m.text, c.text) << c.shot;
        EXPECT_GT(c.information ? m.blue : m.orange, 100) << c.shot << ": blue " << m.blue << ", orange " << m.orange;
        EXPECT_EQ(c.information ? m.orange : m.blue, 0) << c.shot << ": blue " << m.blue << ", orange " << m.orange;
        EXPECT_FALSE(::IsWindowEnabled(main)) << c.shot << ": the box is modal";
        ASSERT_NO_FATAL_FAILURE(Confirm(m)) << c.shot;
        if (c.information) break;
        ExpectDialogBack(c.shot, target);
        EXPECT_FALSE(Exists(product.path() + NAME_TEMPORARY)) << c.shot;
    }
    ASSERT_TRUE(Ended()) << "the success message was dismissed, the program goes on";
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_TRUE(ReadAll(target) == AsText(full.expectedNew)) << "the target is not the full build";
    EXPECT_FALSE(Exists(program.path() + NAME_FIRST_PATCH));
    EXPECT_FALSE(Exists(program.path() + NAME_SECOND_PATCH));
    for (const char* side : kSideNames) EXPECT_EQ(ReadAll(product.path() + side), side);
}

// Enter, as a person presses it right after the dialog opens, is the default
// button, Install: the focus starts in the path field, not on the maker button
// (the first tab stop), which would take Enter for itself.
TEST_F(SetupInstall, EnterRightAfterStartIsInstall) {
    const mdftest::Bytes demo = setuptest::DemoBuild();
    product.Write("vorlane.exe", AsText(demo));
    const mdftest::Built full = FullBuildPatch(demo);
    program.Write(NAME_FIRST_PATCH, AsText(full.file));
    program.Write(NAME_SECOND_PATCH, AsText(full.file));
    ASSERT_NO_FATAL_FAILURE(Launch());
    RaiseAboveOthers(main);
    ASSERT_TRUE(uitest::WaitFor([&] { return ::IsWindowEnabled(Item(IDOK)) != FALSE; }));
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(::GetGUIThreadInfo(process.dwThreadId, &info));
    EXPECT_EQ(info.hwndFocus, Item(IDC_TARGET_PATH))
        << "the focus starts in control " << ::GetDlgCtrlID(info.hwndFocus) << ", not the path field";

    ASSERT_TRUE(setuptest::PressEnter(process, main)) << "no Enter counts: " << setuptest::WhatShows(process, main);
    EXPECT_EQ(Find("About Zandrel, Ltd.", main), nullptr) << "Enter opened the maker box";
    const setuptest::Message m = AwaitMessage("message-done-by-enter");
    ASSERT_NE(m.box, nullptr);
    EXPECT_EQ(m.text, kDone);
    ASSERT_NO_FATAL_FAILURE(Confirm(m));
    ASSERT_TRUE(Ended());
    EXPECT_TRUE(ReadAll(target) == AsText(full.expectedNew)) << "the target is not the full build";
}

// A deployment tool reads the outcome from the exit code: that of the last
// Install, once the customer has read its message and pressed Exit.
TEST_F(SetupInstall, ExitAfterAFailedInstallGivesThatOutcomesExitCode) {
    std::optional<setuptest::HeldOpen> held;
    const struct {
        const char* what;
        std::function<void()> prepare;  // with the target in place and Install enabled
        DWORD exitCode;
    } cases[] = {
        {"a patch missing", [&] { ::DeleteFileA((program.path() + NAME_SECOND_PATCH).c_str()); }, 1},
        {"the wrong version", [&] { program.Write(NAME_FIRST_PATCH, forOther); }, 2},
        {"the engine failed", [&] { program.Write(NAME_FIRST_PATCH, broken); }, 3},
        {"the target gone", [&] { ::DeleteFileA(target.c_str()); }, 4},
        {"already the full version", [&] { product.Write("vorlane.exe", AsText(full.expectedNew)); }, 5},
        {"the target held by another program, Cancel", [&] { held.emplace(target, FILE_SHARE_READ); }, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        product.Write("vorlane.exe", AsText(demo));
        program.Write(NAME_FIRST_PATCH, AsText(full.file));
        program.Write(NAME_SECOND_PATCH, forOther);
        ASSERT_NO_FATAL_FAILURE(Start());
        c.prepare();
        ASSERT_NO_FATAL_FAILURE(PressInstall());
        const setuptest::Message m = AwaitMessage("");
        ASSERT_NE(m.box, nullptr);
        ASSERT_NO_FATAL_FAILURE(Answer(m, ::GetDlgItem(m.box, IDRETRY) != nullptr ? IDCANCEL : IDOK));
        ASSERT_NO_FATAL_FAILURE(Exit());
        EXPECT_EQ(ExitCode(), c.exitCode);
        held.reset();
        TearDown();
        process = {};
    }
}

// On Windows, when the active window hides (the progress window) and its owner
// is disabled, the next enabled top-level window is activated: another
// program's, which then keeps the foreground, and the result's message comes up
// behind it. Wine lets the message box take the foreground back, so what shows
// is the activation the other program's window receives in between.
TEST_F(SetupInstall, NoOtherProgramIsActivatedWhenTheProgressWindowGoes) {
    product.Write("vorlane.exe", AsText(demo));
    program.Write(NAME_SECOND_PATCH, AsText(full.file));
    const setuptest::ActivationWitness witness;
    ASSERT_NE(witness.window(), nullptr);
    ASSERT_NO_FATAL_FAILURE(Start());

    const struct {
        const char* name;
        std::string oldPatch;
        const char* text;
    } cases[] = {
        // The progress window closed without a success: the failure's way out.
        {"the engine fails", broken,
         TEXT_CONVERT_FAILED},
        {"the upgrade", AsText(full.file), kDone},
    };
    for (const auto& c : cases) {
        program.Write(NAME_FIRST_PATCH, c.oldPatch);
        RaiseAboveOthers(main);
        ASSERT_TRUE(uitest::WaitFor([&] { return ::GetForegroundWindow() == main; })) << c.name;
        witness.Reset();
        ASSERT_NO_FATAL_FAILURE(PressInstall()) << c.name;
        const setuptest::Message m = AwaitMessage("");
        ASSERT_NE(m.box, nullptr) << c.name;
        EXPECT_EQ(m.text, c.text) << c.name;
        EXPECT_EQ(witness.Count(), 0) << c.name << ": another program's window was activated during the install";
        ASSERT_NO_FATAL_FAILURE(Confirm(m)) << c.name;
    }
    ASSERT_TRUE(Ended());
    EXPECT_TRUE(ReadAll(target) == AsText(full.expectedNew)) << "the target is not the full build";
}

// Real clicks, through the system's input to the program, on every button and
// the path field while the progress window shows (the in-process test sends
// them as messages), and a large NEW. The target is held open until the clicks
// are done: once NEW is built the install waits for it (for a while, as for a
// virus scanner) with the progress window up, so the clicks come during the
// install, not after it as they could when only the build's time stood between.
TEST_F(SetupInstall, RealClicksDuringALargeInstallAreRefused) {
    mdftest::Bytes large(65536);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    product.Write("vorlane.exe", AsText(large));
    constexpr std::uint32_t kRepetitions = 1024;  // NEW of 64 MiB
    const std::string patch = AsText(RepeatingPatch(large, kRepetitions));
    program.Write(NAME_FIRST_PATCH, patch);
    program.Write(NAME_SECOND_PATCH, patch);
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string field = uitest::TextOf(Item(IDC_TARGET_PATH));
    setuptest::HeldOpen held(target, FILE_SHARE_READ);
    ASSERT_TRUE(held.held());

    ASSERT_NO_FATAL_FAILURE(PressInstall());
    HWND progress = nullptr;
    uitest::WaitFor([&] { return (progress = Find(setuptest::kProgressTitle, main)) != nullptr || !Running(); });
    ASSERT_NE(progress, nullptr) << "no progress window; " << setuptest::WhatShows(process, main);

    // While it shows (found by its caption, "Tavisto Installer"): the dialog takes
    // no input, and every click on it is refused.
    const bool mainDisabled = !::IsWindowEnabled(main);
    RECT p, m;
    ::GetWindowRect(progress, &p);
    ::GetWindowRect(main, &m);
    uitest::InputBatch batch;
    batch.Click(Item(IDOK)).Click(Item(IDC_BROWSE)).Click(Item(IDC_MAKER_INFO)).Click(Item(IDC_TARGET_PATH));
    batch.Click(Item(IDCANCEL));
    ASSERT_EQ(batch.Send(), 15u);
    uitest::Screenshot(main, "progress-over-main");
    EXPECT_TRUE(mainDisabled) << "the dialog took input during the install";
    EXPECT_TRUE(p.left >= m.left && p.top >= m.top && p.right <= m.right && p.bottom <= m.bottom)
        << "the progress window is not over the dialog";

    // Let go of the target; watch until the result's message: nothing else may open.
    held.Close();
    std::set<std::string> unexpected;
    HWND box = nullptr;
    ASSERT_TRUE(uitest::WaitFor([&] {
        if (!Running()) return true;
        for (const char* caption : {"Open", "About Zandrel, Ltd.", "About Tavisto"})
            if (Find(caption) != nullptr) unexpected.insert(caption);
        return (box = MessageBoxUp()) != nullptr;
    }));
    ASSERT_TRUE(Running()) << "the program ended during the install";
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(unexpected.empty()) << "opened during the install: " << *unexpected.begin();
    ::WaitForInputIdle(process.hProcess, 60000);
    EXPECT_EQ(setuptest::ReadMessage(box).text, kDone) << "the install gave up on the target held for the clicks";
    EXPECT_EQ(uitest::TextOf(Item(IDC_TARGET_PATH)), field);
    EXPECT_EQ(MessageBoxUp(), box) << "one message only";
    RaiseAboveOthers(box);
    ASSERT_EQ(uitest::InputBatch().Click(::GetDlgItem(box, IDOK)).Send(), 3u);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(SizeOf(target), std::uint64_t{65536} * kRepetitions);
    EXPECT_TRUE(ReadAll(target, 65536) == AsText(large));
    EXPECT_FALSE(Exists(program.path() + NAME_FIRST_PATCH));
}

}  // namespace
