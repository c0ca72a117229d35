// The class layer in-process: message maps, data exchange and its lockout,
// modal and modeless dialogs, colours, strings, the file dialog and the
// application message box. Dialog templates and strings are Setup.exe's own.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mfc.h"

#include <dlgs.h>
#include "resource.h"
#include "ui_test_support.h"

namespace {

// Exercises the window class layer against real windows in its own process. One global application
// object, built before the tests run, supplies the title, the main window, the dialog colours and
// the last stop for help requests, so tests that change its main window or colours put them back.
// The ModelessProbe tests send messages to a live dialog and read the counters and members that
// its handlers leave behind. Tests of blocking calls queue a step first, with uitest::PostStep or
// uitest::OnDialog, which runs inside the modal loop, and they check the results once the call has
// returned.
class TestApp : public CWinApp {
public:
    // The message box test expects this name as its caption. An application object built without a
    // name derives its title from the program file instead.
    TestApp() : CWinApp("Tavisto Test") {}
    int helpRequests = 0;
    void OnHelpRequest() { ++helpRequests; }
    DECLARE_MESSAGE_MAP()
};

// ProbeDialog has no entry for ID_HELP, so the help test depends on the layer carrying the command
// on from the dialog to this map.
BEGIN_MESSAGE_MAP(TestApp, CWinApp)
    ON_COMMAND(ID_HELP, OnHelpRequest)
END_MESSAGE_MAP()

TestApp app;

// The main dialog's template with handlers of its own: counts what arrives.
class ProbeDialog : public CDialog {
public:
    // A null parent does not mean a dialog without an owner: a modal run then falls back on the
    // application's main window, if one is set.
    explicit ProbeDialog(CWnd* parent = nullptr) : CDialog(IDD_INSTALLER, parent) {}
    CString path;
    CButton browse;
    int changes = 0;
    int makerClicks = 0;
    std::vector<UINT> sysCommands;
    bool throwOnMaker = false;
    int initCount = 0;

    void OnChange() { ++changes; }
    void OnMaker() {
        ++makerClicks;
        if (throwOnMaker) throw std::runtime_error("handler failed");
    }
    // SC_CLOSE is recorded but held back, because the default processing would turn it into a
    // WM_CLOSE for the dialog. The other identifiers go on to the base class.
    void OnSysCommand(UINT id, LPARAM lParam) {
        sysCommands.push_back(id);
        if (id != SC_CLOSE) CDialog::OnSysCommand(id, lParam);
    }
    // A handler of a kind the layer has no macro for: its entry below is all it takes.
    LRESULT OnProbe(WPARAM wParam, LPARAM lParam) {
        probed.push_back({wParam, lParam});
        // The offset keeps the result apart from the 0 that an unhandled message gives: even
        // wParam 0 comes back as 1000.
        return static_cast<LRESULT>(wParam + 1000);
    }
    std::vector<std::pair<WPARAM, LPARAM>> probed;

protected:
    // Serves both directions, dx knowing which: UpdateData(FALSE) writes path into the edit field
    // and UpdateData(TRUE) reads it back. The pass made during initialisation also binds browse to
    // its button.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, IDC_BROWSE, browse);
        DDX_Text(dx, IDC_TARGET_PATH, path);
    }
    bool OnInitDialog() override {
        ++initCount;
        return CDialog::OnInitDialog();
    }
    DECLARE_MESSAGE_MAP()
};

// Numbers from WM_APP up to 0xBFFF are left to applications by Windows, so this one can't collide
// with a system message.
constexpr UINT kProbeMessage = WM_APP + 7;
// LRESULT OnProbe(WPARAM, LPARAM), written as the layer's own entries are.
#define ON_PROBE_MESSAGE() \
    {kProbeMessage, 0, 0, TAVISTO_CRACKER(return (self->*&ThisClass::OnProbe)(wParam, lParam);)},

// IDC_BROWSE has no entry here, and the first test relies on that: a click on it must leave the
// counters as they are.
BEGIN_MESSAGE_MAP(ProbeDialog, CDialog)
    ON_BN_CLICKED(IDC_MAKER_INFO, OnMaker)
    ON_EN_CHANGE(IDC_TARGET_PATH, OnChange)
    ON_WM_SYSCOMMAND()
    ON_PROBE_MESSAGE()
END_MESSAGE_MAP()

// A modeless dialog that, like the progress window, deletes itself.
class SelfDeletingDialog : public CDialog {
public:
    // The caller's bool must outlive the window, as the destructor writes through this pointer.
    explicit SelfDeletingDialog(bool* deleted) : CDialog(IDD_ABOUT), deleted_(deleted) {}
    ~SelfDeletingDialog() override { *deleted_ = true; }

protected:
    // Runs after the window is gone and frees the object, which therefore has to come from new.
    // The pointer to it must not be used once the window is destroyed.
    void PostNcDestroy() override { delete this; }

private:
    bool* deleted_;
};

struct ModelessProbe : ::testing::Test {
    ProbeDialog dialog;
    // If creation fails, the assertion skips the test body, but GoogleTest still calls TearDown,
    // which is why that checks the handle before destroying anything.
    void SetUp() override { ASSERT_TRUE(dialog.Create(IDD_INSTALLER)); }
    void TearDown() override {
        if (dialog.m_hWnd) dialog.DestroyWindow();
        // The application object outlives the fixture, so a main window pointer left behind would
        // dangle in the next test.
        app.m_pMainWnd = nullptr;
    }
    HWND Item(int id) const { return dialog.GetDlgItem(id); }
};

TEST_F(ModelessProbe, MessageMapRunsTheHandlerOfEachControlAndNothingForOthers) {
    uitest::Click(Item(IDC_MAKER_INFO));
    EXPECT_EQ(dialog.makerClicks, 1);
    uitest::Click(Item(IDC_BROWSE));  // no entry: nothing runs
    EXPECT_EQ(dialog.makerClicks, 1);
    EXPECT_EQ(dialog.changes, 0);
    // A notification code other than the mapped one does not run the handler.
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MAKER_INFO, BN_SETFOCUS),
                       reinterpret_cast<LPARAM>(Item(IDC_MAKER_INFO)));
    // The identifier in the low word matched, but the high word held BN_SETFOCUS instead of
    // BN_CLICKED. An entry has to match on both.
    EXPECT_EQ(dialog.makerClicks, 1);
}

TEST_F(ModelessProbe, SystemCommandsReachTheHandlerWithTheirIdentifier) {
    dialog.SendMessage(WM_SYSCOMMAND, 16, 0);
    dialog.SendMessage(WM_SYSCOMMAND, 31, 0);
    dialog.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    // SendMessage returns after the handler has run, so the list is complete without a pump and
    // holds the identifiers in the order they were sent.
    EXPECT_EQ(dialog.sysCommands, (std::vector<UINT>{16, 31, SC_CLOSE}));
    EXPECT_TRUE(dialog.IsWindowVisible());  // SC_CLOSE was kept from the default processing
}

TEST_F(ModelessProbe, AnEntryOfANewKindGetsItsParametersAndGivesItsResult) {
    // 5 + 1000 gives 1005. The negative lParam shows that the sign survives the way through the
    // map entry.
    EXPECT_EQ(dialog.SendMessage(kProbeMessage, 5, -7), 1005);
    EXPECT_EQ(dialog.SendMessage(kProbeMessage, 0, 42), 1000);
    EXPECT_EQ(dialog.probed, (std::vector<std::pair<WPARAM, LPARAM>>{{5, -7}, {0, 42}}));
    dialog.SendMessage(kProbeMessage + 1, 1, 1);  // no entry: nothing runs
    EXPECT_EQ(dialog.probed.size(), 2u);
}

TEST_F(ModelessProbe, InitialisationExchangesTowardsTheControlsAndBindsThem) {
    EXPECT_EQ(dialog.initCount, 1);
    EXPECT_EQ(dialog.browse.m_hWnd, Item(IDC_BROWSE));
    // The permanent map leads from a window handle back to its C++ object. Both the dialog and the
    // button bound by DDX_Control have to be found in it.
    EXPECT_EQ(CWnd::FromHandlePermanent(Item(IDC_BROWSE)), &dialog.browse);
    EXPECT_EQ(CWnd::FromHandlePermanent(dialog.m_hWnd), &dialog);
    EXPECT_EQ(uitest::TextOf(Item(IDC_TARGET_PATH)), "");
}

TEST_F(ModelessProbe, DataExchangeWritesDoNotLookLikeTheUsersEdits) {
    HWND edit = Item(IDC_TARGET_PATH);
    dialog.path = "C:\\Apps\\vorlane.exe";
    // An edit control reports a change while its text is being set. The layer holds that report
    // back during the exchange, so the counter stays at 0.
    EXPECT_TRUE(dialog.UpdateData(FALSE));
    EXPECT_EQ(uitest::TextOf(edit), "C:\\Apps\\vorlane.exe");
    EXPECT_EQ(dialog.changes, 0);

    // The user's keystrokes do reach the handler, one change each.
    ::SendMessageA(edit, EM_SETSEL, 0, -1);
    // The whole text is selected, so the first character replaces it and the second is appended:
    // two changes, leaving "D:".
    uitest::Type(edit, "D:");
    EXPECT_EQ(dialog.changes, 2);
    EXPECT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(std::string(dialog.path), "D:");

    // A write outside data exchange is reported like any other change: the lock,
    // not the way of writing, is what keeps data exchange quiet.
    ::SetWindowTextA(edit, "elsewhere");
    EXPECT_EQ(dialog.changes, 3);
}

TEST_F(ModelessProbe, ExchangeFailsForAMissingControl) {
    struct Broken : CDialog {
        Broken() : CDialog(IDD_ABOUT) {}
        CString text;
        void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_TARGET_PATH, text); }
    } broken;
    // The exchange during initialisation meets the same missing control, yet the window is still
    // expected to be created. The failure shows in the result of UpdateData.
    ASSERT_TRUE(broken.Create(IDD_ABOUT));
    EXPECT_FALSE(broken.UpdateData(TRUE));
    broken.DestroyWindow();
}

TEST_F(ModelessProbe, AnExceptionInAHandlerStopsAtTheWindowProcedure) {
    dialog.throwOnMaker = true;
    // The handler counts before it throws, so 1 proves that it ran. The exception must not unwind
    // into the system code that called the window procedure, and the second click shows that the
    // dialog still dispatches.
    uitest::Click(Item(IDC_MAKER_INFO));
    EXPECT_EQ(dialog.makerClicks, 1);
    dialog.throwOnMaker = false;
    uitest::Click(Item(IDC_MAKER_INFO));
    EXPECT_EQ(dialog.makerClicks, 2);
}

TEST_F(ModelessProbe, HelpRequestsGoToTheApplication) {
    // The application object is shared between tests, so the count is compared with its value at
    // the start and not with zero.
    int before = app.helpRequests;
    HELPINFO info{};
    info.cbSize = sizeof info;
    dialog.SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(app.helpRequests, before + 1);
    dialog.SendMessage(WM_COMMAND, ID_HELP, 0);
    EXPECT_EQ(app.helpRequests, before + 2);
}

TEST_F(ModelessProbe, DialogColoursForStaticsAndButtonsButNotForEditFields) {
    // The colours belong to the application object, not to this dialog, which is why the last line
    // of the test sets ordinary ones again.
    app.SetDialogBkColor(RGB(255, 0, 255), RGB(0, 0, 0));
    HDC dc = ::GetDC(dialog.m_hWnd);
    HWND firstStatic = ::GetWindow(dialog.m_hWnd, GW_CHILD);
    auto brush = reinterpret_cast<HBRUSH>(app.DialogBrush());
    ::SetTextColor(dc, RGB(1, 2, 3));
    EXPECT_EQ(reinterpret_cast<HBRUSH>(dialog.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                          reinterpret_cast<LPARAM>(firstStatic))),
              brush);
    // A device context starts with black text, so the other colour set beforehand is what makes
    // this check prove that the layer wrote black.
    EXPECT_EQ(::GetTextColor(dc), RGB(0, 0, 0));
    EXPECT_EQ(reinterpret_cast<HBRUSH>(dialog.SendMessage(WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc),
                                                          reinterpret_cast<LPARAM>(Item(IDOK)))),
              brush);
    EXPECT_EQ(reinterpret_cast<HBRUSH>(dialog.SendMessage(WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc),
                                                          reinterpret_cast<LPARAM>(dialog.m_hWnd))),
              brush);
    // An edit field asks for its colours with WM_CTLCOLOREDIT, or with WM_CTLCOLORSTATIC while it
    // is read-only or disabled. Neither may give it the dialog's brush, so the layer has to look
    // at the control and not just at the message.
    for (UINT message : {WM_CTLCOLOREDIT, WM_CTLCOLORSTATIC}) {
        EXPECT_NE(reinterpret_cast<HBRUSH>(dialog.SendMessage(message, reinterpret_cast<WPARAM>(dc),
                                                              reinterpret_cast<LPARAM>(Item(IDC_TARGET_PATH)))),
                  brush)
            << message;
    }
    ::ReleaseDC(dialog.m_hWnd, dc);

    // What the user sees: the dialog's background in the colour.
    dialog.Invalidate();
    uitest::Pixels pixels = uitest::ReadClient(dialog.m_hWnd);
    EXPECT_EQ(pixels.At(2, pixels.height - 2), RGB(255, 0, 255));
    app.SetDialogBkColor(::GetSysColor(COLOR_BTNFACE), RGB(0, 0, 0));
}

TEST(Dialog, ModelessObjectDeletesItselfWhenItsWindowIsDestroyed) {
    bool deleted = false;
    auto* dialog = new SelfDeletingDialog(&deleted);
    ASSERT_TRUE(dialog->Create(IDD_ABOUT));
    // Copied now because the object deletes itself during DestroyWindow and can't be asked for its
    // handle afterwards.
    HWND hwnd = dialog->m_hWnd;
    EXPECT_FALSE(::IsWindowVisible(hwnd));  // template 100 is not visible at creation
    ::DestroyWindow(hwnd);
    EXPECT_TRUE(deleted);
    // Windows reuses handle values, so an entry left in the map could later lead from a new window
    // to a freed object.
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
}

TEST(Dialog, DestroyingTheObjectDestroysItsWindow) {
    HWND hwnd;
    {
        CDialog dialog(IDD_ABOUT);
        ASSERT_TRUE(dialog.Create(IDD_ABOUT));
        hwnd = dialog.m_hWnd;
        ASSERT_TRUE(::IsWindow(hwnd));
    }
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
}

TEST(Dialog, ModalRunsEndWithOkAfterExchangingFromTheControls) {
    ProbeDialog dialog;
    // DoModal blocks, so the input is queued before it and runs once the modal loop is going and
    // the window exists.
    uitest::PostStep([&] {
        HWND edit = dialog.GetDlgItem(IDC_TARGET_PATH);
        uitest::Type(edit, "typed");
        uitest::Click(dialog.GetDlgItem(IDOK));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // OK reads the controls into the members while the window still exists, so the typed text
    // remains available after the run.
    EXPECT_EQ(std::string(dialog.path), "typed");
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    // The bound control object lets go of its handle too, so it does not refer to a window that is
    // gone.
    EXPECT_EQ(dialog.browse.m_hWnd, nullptr);
}

struct EndingCase {
    const char* name;
    // A plain function pointer takes lambdas without captures only, hence the dialog's handle as a
    // parameter.
    void (*act)(HWND dialog);
    INT_PTR result;
};

TEST(Dialog, EnterEscapeExitAndTheCloseBoxEndModalRuns) {
    // The keys are posted, not sent: the dialog's message loop turns Escape into IDCANCEL and
    // Enter into the default button's command, and a sent message would bypass that loop.
    const EndingCase cases[] = {
        {"Escape",
         [](HWND d) { ::PostMessageA(::GetDlgItem(d, IDC_TARGET_PATH), WM_KEYDOWN, VK_ESCAPE, 1); }, IDCANCEL},
        {"Enter", [](HWND d) { ::PostMessageA(::GetDlgItem(d, IDC_TARGET_PATH), WM_KEYDOWN, VK_RETURN, 1); },
         IDOK},
        {"Exit button", [](HWND d) { uitest::Click(::GetDlgItem(d, IDCANCEL)); }, IDCANCEL},
        {"close box", [](HWND d) { ::PostMessageA(d, WM_CLOSE, 0, 0); }, IDCANCEL},
    };
    for (const EndingCase& c : cases) {
        CDialog dialog(IDD_INSTALLER);
        uitest::PostStep([&] { c.act(dialog.m_hWnd); });
        EXPECT_EQ(dialog.DoModal(), c.result) << c.name;
    }
}

TEST(Dialog, ModalRunIsOwnedByTheParentElseByTheMainWindow) {
    CDialog main(IDD_INSTALLER);
    ASSERT_TRUE(main.Create(IDD_INSTALLER));
    CDialog other(IDD_MAKER_INFO);
    ASSERT_TRUE(other.Create(IDD_MAKER_INFO));
    // With main as the application's main window and other as an explicit parent, the two owners
    // can be told apart.
    app.m_pMainWnd = &main;

    HWND owner = nullptr;
    CDialog unparented(IDD_ABOUT);
    uitest::PostStep([&] {
        owner = ::GetWindow(unparented.m_hWnd, GW_OWNER);
        // Checked from inside the run, as the owner is enabled again by the time DoModal returns.
        EXPECT_FALSE(::IsWindowEnabled(main.m_hWnd));  // modal over it
        unparented.EndDialog(IDOK);
    });
    EXPECT_EQ(unparented.DoModal(), IDOK);
    EXPECT_EQ(owner, main.m_hWnd);
    EXPECT_TRUE(::IsWindowEnabled(main.m_hWnd));

    CDialog parented(IDD_ABOUT, &other);
    uitest::PostStep([&] {
        owner = ::GetWindow(parented.m_hWnd, GW_OWNER);
        // Neither IDOK nor IDCANCEL, to show that the value given to EndDialog comes back
        // unchanged.
        parented.EndDialog(7);
    });
    EXPECT_EQ(parented.DoModal(), 7);
    EXPECT_EQ(owner, other.m_hWnd);
    app.m_pMainWnd = nullptr;
}

TEST(Dialog, AMissingTemplateGivesMinusOneAndNoWindow) {
    CDialog dialog(4242);
    // -1 sets a run that never started apart from one that the user ended with a button.
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    EXPECT_FALSE(dialog.Create(4242));
}

RECT WindowRect(HWND hwnd) {
    RECT r;
    ::GetWindowRect(hwnd, &r);
    return r;
}

// The primary monitor's area without the taskbar and docked toolbars.
RECT WorkArea() {
    RECT r;
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0);
    return r;
}

TEST(CenterWindow, OverTheOwnerAndInsideTheWorkArea) {
    CDialog main(IDD_INSTALLER);
    ASSERT_TRUE(main.Create(IDD_INSTALLER));
    const RECT work = WorkArea();
    struct Case {
        const char* name;
        int x, y;  // where the owner's top-left corner is put
    };
    // The first place leaves room to centre exactly. The other two put the owner partly outside
    // the work area, so that a dialog centred on it has to be pushed back inside.
    const Case cases[] = {{"middle", 200, 150}, {"off the right", work.right - 100, 150},
                          {"off the top left", work.left - 300, work.top - 200}};
    for (const Case& c : cases) {
        ::SetWindowPos(main.m_hWnd, nullptr, c.x, c.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT seen{};
        CDialog about(IDD_ABOUT, &main);
        uitest::PostStep([&] {
            about.CenterWindow();
            seen = WindowRect(about.m_hWnd);
            about.EndDialog(IDOK);
        });
        about.DoModal();
        RECT owner = WindowRect(main.m_hWnd);
        int cx = (seen.left + seen.right) / 2, cy = (seen.top + seen.bottom) / 2;
        int ox = (owner.left + owner.right) / 2, oy = (owner.top + owner.bottom) / 2;
        bool inside = seen.left >= work.left && seen.top >= work.top && seen.right <= work.right &&
                      seen.bottom <= work.bottom;
        EXPECT_TRUE(inside) << c.name;
        if (std::string(c.name) == "middle") {
            // Halving the edge sums drops a remainder when a size is odd, so the centres may
            // differ by one pixel.
            EXPECT_LE(std::abs(cx - ox), 1) << c.name;
            EXPECT_LE(std::abs(cy - oy), 1) << c.name;
        } else {
            // Being inside is not enough here: a dialog that was pushed back ends flush with the
            // left or right edge.
            EXPECT_TRUE(seen.left == work.left || seen.right == work.right) << c.name;
        }
    }
}

TEST(CenterWindow, WithoutOwnerInTheMiddleOfTheWorkArea) {
    CDialog main(IDD_INSTALLER);
    ASSERT_TRUE(main.Create(IDD_INSTALLER));
    main.CenterWindow();
    const RECT work = WorkArea();
    const RECT r = WindowRect(main.m_hWnd);
    // The sums of opposite edges are twice the centres, so a difference of 2 is one pixel of
    // tolerance.
    EXPECT_LE(std::abs((r.left + r.right) - (work.left + work.right)), 2);
    EXPECT_LE(std::abs((r.top + r.bottom) - (work.top + work.bottom)), 2);
}

TEST(Static, CreateMakesAChildTiedToTheObject) {
    CDialog host(IDD_ABOUT);
    ASSERT_TRUE(host.Create(IDD_ABOUT));
    CStatic label;
    const RECT r = {8, 8, 108, 28};
    ASSERT_TRUE(label.Create("label", WS_CHILD | WS_VISIBLE | SS_SIMPLE, r, &host, 0xFFFF));
    EXPECT_EQ(::GetParent(label.m_hWnd), host.m_hWnd);
    // The identifier has to come back as 65535, not sign-extended to -1.
    EXPECT_EQ(::GetDlgCtrlID(label.m_hWnd), 0xFFFF);
    EXPECT_EQ(uitest::TextOf(label.m_hWnd), "label");
    // Compared whole, without a mask, so a style added by the layer would fail the test.
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongA(label.m_hWnd, GWL_STYLE)), WS_CHILD | WS_VISIBLE | SS_SIMPLE);
    EXPECT_FALSE(label.Create("again", WS_CHILD, r, &host, 1));  // one window per object
    CStatic orphan;
    // A child window can't exist without a parent, so a null one makes Create fail.
    EXPECT_FALSE(orphan.Create("x", WS_CHILD, r, nullptr, 1));
}

TEST(String, LoadsResourcesExactlyAndFormats) {
    CString s;
    EXPECT_TRUE(s.LoadString(IDS_BROWSE_FILTER));
    EXPECT_EQ(std::string(s), "Executable Files (*.exe)|*.exe||");
    EXPECT_FALSE(s.LoadString(4321));
    // A failed load empties the string instead of keeping the filter text loaded before.
    EXPECT_TRUE(s.IsEmpty());
    // Longer than the first buffer: it grows until the whole text fits.
    EXPECT_TRUE(s.LoadString(30000));
    EXPECT_EQ(s.GetLength(), 364);
    // The last four of the 364 characters are the end mark, which a text cut short would have
    // lost.
    EXPECT_EQ(std::string(s).substr(360), "|end");

    struct Case {
        unsigned value;
        const char* text;
    };
    for (Case c : {Case{0, "0%"}, Case{40, "40%"}, Case{100, "100%"}}) {
        s.Format("%u%%", c.value);
        EXPECT_EQ(std::string(s), c.text);
    }
    s.Format("%s", std::string(1000, 'x').c_str());
    // Formatting must make room for the result as well: 1000 characters arrive uncut.
    EXPECT_EQ(s.GetLength(), 1000);
}

TEST(App, TitleIsTheProgramFileNameWithoutExtension) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {{"C:\\Program Files\\Tavisto\\Setup.exe", "Setup"}, {"Z:/tmp/build/Setup.EXE", "Setup"},
                 {"C:\\a.dir\\noext", "noext"},                     {"setup.tar.exe", "setup.tar"},
                 {"C:Setup.exe", "Setup"},                          {"", ""}};
    // Just the last dot after the last separator starts the extension: "setup.tar.exe" gives
    // "setup.tar", and the dot in the folder "a.dir" leaves "noext" whole. A slash and a drive's
    // colon end the path part as a backslash does.
    for (const auto& c : cases) EXPECT_EQ(AppTitleFromModulePath(c.path), c.title) << c.path;

    CWinApp unnamed;  // a second object: takes its title, stays out of the way
    EXPECT_STREQ(unnamed.m_pszAppName, "mfc_test");
    EXPECT_EQ(AfxGetApp(), &app);
}

TEST(App, MessageBoxIsCaptionedWithTheTitleAndOwnedByTheMainWindow) {
    CDialog main(IDD_INSTALLER);
    ASSERT_TRUE(main.Create(IDD_INSTALLER));
    app.m_pMainWnd = &main;
    std::string caption, text;
    HWND owner = nullptr;
    uitest::PostStep([&] {
        HWND box = uitest::FindOwnedDialog(main.m_hWnd);
        ASSERT_NE(box, nullptr);
        caption = uitest::TextOf(box);
        owner = ::GetWindow(box, GW_OWNER);
        // The text is the static control of the box that holds the message.
        HWND child = nullptr;
        // The search resumes after the previous child. A box with an icon has a static control for
        // that too, so empty texts are passed over.
        while ((child = ::FindWindowExA(box, child, "Static", nullptr)) != nullptr) {
            if (!uitest::TextOf(child).empty()) text = uitest::TextOf(child);
        }
        ::PostMessageA(box, WM_COMMAND, IDNO, 0);
    });
    EXPECT_EQ(AfxMessageBox(IDS_PATCH_UNUSABLE, MB_YESNO | MB_ICONEXCLAMATION), IDNO);
    EXPECT_EQ(caption, "Tavisto Test");
    EXPECT_EQ(owner, main.m_hWnd);
    EXPECT_EQ(text, "Updating file cannot be found or is corrupt.\nContact Zandrel Ltd. for assistance");
    app.m_pMainWnd = nullptr;
}

TEST(FileDialog, ChoosingAFileGivesItsPath) {
    uitest::TempFolder folder;
    // The file has to exist on disk, because OFN_FILEMUSTEXIST keeps the dialog from accepting a
    // name that does not.
    const std::string file = folder.Write("product.exe", "x");
    CFileDialog dialog(TRUE, "exe", nullptr, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST, "Executable Files (*.exe)|*.exe||");
    std::string filterShown;
    uitest::OnDialog("Open", [&](HWND box) {
        filterShown = uitest::TextOf(::GetDlgItem(box, cmb1));
        // Depending on its style the common dialog has the file name in a combo box, cmb13, or in
        // a plain edit field, edt1.
        HWND name = ::GetDlgItem(box, cmb13) ? ::GetDlgItem(box, cmb13) : ::GetDlgItem(box, edt1);
        ::SetWindowTextA(name, file.c_str());
        ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(std::string(dialog.GetPathName()), file);
    // The bars separate descriptions from patterns, so the list shows the part before the first
    // bar.
    EXPECT_EQ(filterShown, "Executable Files (*.exe)");
    EXPECT_EQ(dialog.m_ofn.nMaxFile, 260u);
    // OFN_HIDEREADONLY is in the mask but not in the expected value, so the test fails if the
    // layer adds that flag by itself.
    EXPECT_EQ(dialog.m_ofn.Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY),
              static_cast<DWORD>(OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));
}

TEST(FileDialog, CancelAndAFailureOfTheDialogBothCountAsCancel) {
    CFileDialog cancelled(TRUE, "exe", nullptr, OFN_PATHMUSTEXIST, "A|*.a||");
    uitest::OnDialog("Open", [](HWND box) {
        ::PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    EXPECT_EQ(std::string(cancelled.GetPathName()), "");

    CFileDialog broken(TRUE, "exe", "seed.exe", OFN_PATHMUSTEXIST, "A|*.a||");
    broken.m_ofn.lStructSize = 3;  // the common dialog refuses to run
    EXPECT_EQ(broken.DoModal(), IDCANCEL);
    // The initial name "seed.exe" must not come back as though it had been chosen.
    EXPECT_EQ(std::string(broken.GetPathName()), "");
}

}  // namespace
