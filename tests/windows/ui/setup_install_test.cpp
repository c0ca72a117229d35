// Setup.exe's Install from outside, with real clicks and keys: the message of
// each result with its icon (screenshots of every box), the upgrade and what it
// leaves on disk, and an install of a large NEW during which the dialog takes
// no input and clicks on each of its buttons and its path field are refused
// while the progress window shows over it. (Keys during an install, which the
// progress pump hands on untranslated, are covered in-process.)
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mdf_builder.h"
#include "resource.h"
#include "ui_test_support.h"

namespace {

constexpr char kProductKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vorlane.exe";
constexpr char kCaption[] = "Zandrel Tavisto Installer";
constexpr char kDone[] = "Installation of the full version is complete!";
constexpr const char* kSideNames[] = {"notes.doc", "names.lst", "default.map", "charset.map"};

std::string AsText(const mdftest::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string ReadFile(const std::string& path, std::size_t limit = SIZE_MAX) {
    std::string content;
    HANDLE f = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "<missing>";
    char buffer[65536];
    DWORD n = 0;
    while (content.size() < limit && ::ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0)
        content.append(buffer, n);
    ::CloseHandle(f);
    return content.substr(0, limit);
}

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::uint64_t SizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A patch from OLD (3000 bytes) to a full build, in 48 operations.
mdftest::Built FullBuildPatch(const mdftest::Bytes& old) {
    mdftest::PatchBuilder b(64);
    b.Owner("Zandrel Ltd.");
    for (int i = 0; i < 45; ++i) b.CopyOld();
    b.PatchOld(std::string(60, '1') + "0000", mdftest::ToBytes("FULL"));
    std::string literal = "the full version";
    literal.resize(64, '.');
    b.CopyLiteral(mdftest::ToBytes(literal));
    b.CopyOld(56);
    return b.Build(old);
}

// CRC-32 by table, for NEW too large for the builder's bitwise one.
class Crc32 {
public:
    Crc32() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            table_[i] = c;
        }
    }
    void Add(const mdftest::Bytes& data) {
        for (std::uint8_t b : data) crc_ = table_[(crc_ ^ b) & 0xFFu] ^ (crc_ >> 8);
    }
    std::uint32_t Value() const { return ~crc_; }

private:
    std::uint32_t table_[256];
    std::uint32_t crc_ = 0xFFFFFFFFu;
};

// A patch whose NEW is OLD (two blocks of 32 KiB) repeated: a jump back to the
// start and a copy per repetition, so NEW can be large while the patch stays small.
mdftest::Bytes RepeatingPatch(const mdftest::Bytes& old, std::uint32_t repetitions) {
    constexpr std::uint16_t kBlock = 32768;
    mdftest::BitWriter bits;
    Crc32 newCrc;
    for (std::uint32_t i = 0; i < repetitions; ++i) {
        bits.Code(2);
        bits.Bits24(0);
        bits.Code(0);
        newCrc.Add(old);
    }
    namespace field = mdftest::field;
    mdftest::Bytes f(128, 0);
    std::copy_n("MDF\0001.50", 9, f.begin());
    mdftest::PutLE(f, field::kOldCrc, mdftest::ReferenceCrc32(old), 4);
    mdftest::PutLE(f, field::kAccessTime, 1000000000, 4);
    mdftest::PutLE(f, field::kModifyTime, 1000000000, 4);
    mdftest::PutLE(f, field::kNewCrc, newCrc.Value(), 4);
    mdftest::PutLE(f, field::kBlockSize, kBlock, 2);
    mdftest::PutLE(f, field::kNewSize, static_cast<std::uint64_t>(old.size()) * repetitions, 4);
    mdftest::PutLE(f, field::kControlLength, bits.bytes().size(), 4);
    mdftest::PutLE(f, field::kOperationCount, 2ull * repetitions, 4);
    mdftest::PutLE(f, field::kDataOffset, 128 + bits.bytes().size(), 4);
    f.insert(f.end(), bits.bytes().begin(), bits.bytes().end());
    return f;
}

class SetupInstall : public ::testing::Test {
protected:
    uitest::ScopedMachineKey key{kProductKey};
    uitest::TempFolder product;
    uitest::TempFolder program;
    PROCESS_INFORMATION process{};
    HWND main = nullptr;
    std::string target;

    void SetUp() override {
        ASSERT_FALSE(product.path().empty());
        ASSERT_FALSE(program.path().empty());
        ASSERT_TRUE(
            ::CopyFileA(uitest::WindowsPath(SETUP_EXE).c_str(), (program.path() + "Setup.exe").c_str(), FALSE));
        const std::string folder = product.path();
        ASSERT_TRUE(key.Set("Path", REG_SZ, folder.c_str(), static_cast<DWORD>(folder.size() + 1)));
        target = product.path() + "vorlane.exe";
    }

    void TearDown() override {
        if (process.hProcess == nullptr) return;
        if (::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process.hProcess, 99);
            ::WaitForSingleObject(process.hProcess, 60000);
        }
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
    }

    void Start() {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        std::string command = "\"" + program.path() + "Setup.exe\"";
        ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     program.path().c_str(), &startup, &process));
        ASSERT_TRUE(uitest::WaitFor([&] { return (main = Find(kCaption)) != nullptr; })) << "no main window";
        ::WaitForInputIdle(process.hProcess, 60000);
        // Other tests open their windows on the same display, centred as this one
        // is: above them all, clicks reach this program's windows and no other's.
        RaiseAboveOthers(main);
        ASSERT_TRUE(uitest::WaitFor([&] { return ::IsWindowEnabled(Item(IDOK)) != FALSE; }));
        // Wine may drop a click that comes right after the window appeared; one
        // into the path field, which only moves the focus, shows when clicks count.
        bool counted = false;
        for (int attempt = 0; attempt < 20 && !counted; ++attempt) {
            ASSERT_EQ(uitest::InputBatch().Click(Item(IDC_TARGET_PATH)).Send(), 3u);
            for (int i = 0; i < 50 && !counted; ++i) {
                GUITHREADINFO info{};
                info.cbSize = sizeof info;
                counted = ::GetGUIThreadInfo(process.dwThreadId, &info) && info.hwndFocus == Item(IDC_TARGET_PATH);
                if (!counted) ::Sleep(10);
            }
        }
        ASSERT_TRUE(counted) << "clicks do not reach the program";
    }

    static void RaiseAboveOthers(HWND window) {
        ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ::SetForegroundWindow(window);
    }

    HWND Find(const char* caption, HWND owner = nullptr) const {
        return uitest::FindProcessWindow(process.dwProcessId, caption, owner);
    }
    HWND Item(int id) const { return ::GetDlgItem(main, id); }
    bool Running() const { return ::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; }
    bool Ended() const { return ::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0; }
    // The application's message box over the main dialog: its caption is the title.
    HWND MessageBoxUp() const { return Find("Setup", main); }
};

struct Message {
    std::string text;
    // Pixels of its icon: the exclamation mark's triangle is orange, the
    // information sign's circle blue.
    int orange = 0;
    int blue = 0;
};

Message Read(HWND box) {
    Message m;
    HWND child = nullptr;
    while ((child = ::FindWindowExA(box, child, "Static", nullptr)) != nullptr) {
        if ((::GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
            const uitest::Pixels icon = uitest::ReadScreen(child);
            for (COLORREF c : icon.data) {
                m.orange += GetRValue(c) > GetBValue(c) + 100 ? 1 : 0;
                m.blue += GetBValue(c) > GetRValue(c) + 60 ? 1 : 0;
            }
        } else if (!uitest::TextOf(child).empty()) {
            m.text = uitest::TextOf(child);
        }
    }
    return m;
}

TEST_F(SetupInstall, EachResultItsMessageAndIconThenTheUpgradeEndsTheProgram) {
    mdftest::Bytes demo;
    for (int i = 0; i < 3000; ++i) demo.push_back(static_cast<std::uint8_t>(i * 7 + i / 13));
    product.Write("vorlane.exe", AsText(demo));
    const mdftest::Built full = FullBuildPatch(demo);
    mdftest::Bytes other = demo;
    other[100] ^= 0x55;
    const std::string forOther = AsText(FullBuildPatch(other).file);
    std::string broken = AsText(full.file);
    broken[mdftest::field::kNewCrc] ^= 0x01;  // NEW won't verify
    ASSERT_NO_FATAL_FAILURE(Start());

    const struct {
        const char* shot;
        std::function<void()> prepare;
        const char* text;
        bool information;  // else the exclamation mark
    } cases[] = {
        {"message-patch-unusable", [] {},
         "Updating file cannot be found or is corrupt.\nContact Zandrel Ltd. for assistance", false},
        {"message-wrong-version",
         [&] {
             program.Write("oldpatch.mdf", forOther);
             program.Write("newpatch.mdf", forOther);
         },
         "Original executable file was modified or is of wrong version.\nContact Zandrel Ltd. for assistance", false},
        {"message-convert-failed", [&] { program.Write("oldpatch.mdf", broken); },
         "Error occured while converting an executable file to the full version.\nContact Zandrel Ltd. for "
         "assistance",
         false},
        {"message-target-missing",
         [&] {
             program.Write("oldpatch.mdf", AsText(full.file));
             ::DeleteFileA(target.c_str());
         },
         "Original executable file cannot be located!", false},
        {"message-done",
         [&] {
             product.Write("vorlane.exe", AsText(demo));
             for (const char* side : kSideNames) program.Write(side, side);
         },
         kDone, true},
    };
    for (const auto& c : cases) {
        c.prepare();
        ASSERT_EQ(uitest::InputBatch().Click(Item(IDOK)).Send(), 3u);
        HWND box = nullptr;
        ASSERT_TRUE(uitest::WaitFor([&] { return (box = MessageBoxUp()) != nullptr; })) << c.shot << ": no message";
        ::WaitForInputIdle(process.hProcess, 60000);
        ::RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        ::WaitForInputIdle(process.hProcess, 60000);
        uitest::Screenshot(box, c.shot);
        const Message m = Read(box);
        EXPECT_EQ(m.text, c.text) << c.shot;
        EXPECT_GT(c.information ? m.blue : m.orange, 100) << c.shot << ": blue " << m.blue << ", orange " << m.orange;
        EXPECT_EQ(c.information ? m.orange : m.blue, 0) << c.shot << ": blue " << m.blue << ", orange " << m.orange;
        EXPECT_FALSE(::IsWindowEnabled(main)) << c.shot << ": the box is modal";
        RaiseAboveOthers(box);
        ASSERT_EQ(uitest::InputBatch().Click(::GetDlgItem(box, IDOK)).Send(), 3u);
        ASSERT_TRUE(uitest::WaitFor([&] { return !::IsWindow(box); })) << c.shot << ": OK did not close it";
        if (c.information) break;
        EXPECT_TRUE(uitest::WaitFor([&] { return ::IsWindowEnabled(main) != FALSE; })) << c.shot;
        EXPECT_TRUE(Running()) << c.shot << ": a failure ended the program";
        EXPECT_EQ(uitest::TextOf(Item(IDC_TARGET_PATH)), target) << c.shot;
        EXPECT_FALSE(Exists(product.path() + "__sfw.exe")) << c.shot;
    }
    ASSERT_TRUE(Ended()) << "the success message was dismissed, the program goes on";
    EXPECT_TRUE(ReadFile(target) == AsText(full.expectedNew)) << "the target is not the full build";
    EXPECT_FALSE(Exists(program.path() + "oldpatch.mdf"));
    EXPECT_FALSE(Exists(program.path() + "newpatch.mdf"));
    for (const char* side : kSideNames) EXPECT_EQ(ReadFile(product.path() + side), side);
}

TEST_F(SetupInstall, ClicksDuringALargeInstallAreRefusedWhileTheProgressWindowShows) {
    mdftest::Bytes demo(65536);
    for (std::size_t i = 0; i < demo.size(); ++i) demo[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    product.Write("vorlane.exe", AsText(demo));
    constexpr std::uint32_t kRepetitions = 4096;  // NEW of 256 MiB, a second or so to build
    const std::string patch = AsText(RepeatingPatch(demo, kRepetitions));
    program.Write("oldpatch.mdf", patch);
    program.Write("newpatch.mdf", patch);
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string field = uitest::TextOf(Item(IDC_TARGET_PATH));

    // Install; pressed again should the click not have counted, which is safe:
    // a second Install is refused, and so is a click under the result's message.
    HWND progress = nullptr;
    for (int attempt = 0; attempt < 20 && progress == nullptr && MessageBoxUp() == nullptr; ++attempt) {
        RaiseAboveOthers(main);
        ASSERT_EQ(uitest::InputBatch().Click(Item(IDOK)).Send(), 3u);
        for (int i = 0; i < 100 && (progress = Find("Tavisto Installer", main)) == nullptr && MessageBoxUp() == nullptr;
             ++i)
            ::Sleep(5);
    }
    ASSERT_NE(progress, nullptr) << "no progress window: the install was over before it could be seen";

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

    // Watch until the result's message: nothing else may open.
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
    EXPECT_EQ(Read(box).text, kDone);
    EXPECT_EQ(uitest::TextOf(Item(IDC_TARGET_PATH)), field);
    EXPECT_EQ(MessageBoxUp(), box) << "one message only";
    RaiseAboveOthers(box);
    ASSERT_EQ(uitest::InputBatch().Click(::GetDlgItem(box, IDOK)).Send(), 3u);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(SizeOf(target), std::uint64_t{65536} * kRepetitions);
    EXPECT_TRUE(ReadFile(target, 65536) == AsText(demo));
    EXPECT_FALSE(Exists(program.path() + "oldpatch.mdf"));
}

}  // namespace
