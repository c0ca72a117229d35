// The progress window in-process: the nine API functions with and without a
// window, the percentage arithmetic and its labels, the cancel flag, showing and
// hiding with the window that was active, self-release when the window goes,
// the message pump, and the bar painted pixel by pixel.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "mfc.h"
#include "progress_api.h"
#include "progress_dialog.h"
#include "resource.h"
#include "ui_test_support.h"

namespace {

using tavisto::ui::progressDialog;
using tavisto::ui::ProgressBarStatic;
using tavisto::ui::ProgressDialog;

// Drives the progress window through its free functions and checks the outcome in its controls, in
// the fields of the global progressDialog and in painted pixels. ProgressOpen sets that pointer,
// and it is null again once the window is gone, whether closed, destroyed directly or destroyed
// with its parent. Most window tests use the WithParent fixture, which supplies the owner and main
// window and closes the progress window before its parent. The percentage arithmetic and the bar's
// painting are static functions, tested directly against tables. Posted messages wait in the
// thread's queue until a pump runs, which lets the tests tell immediate effects from deferred
// ones.
CWinApp app("Tavisto Test");

// Not one of the bar's own colours. Test bitmaps are filled with it first, so a pixel that still
// has it was left unpainted.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A plain top-level window that records what reaches it.
class Recorder {
public:
    explicit Recorder(const char* caption = "recorder", DWORD style = WS_OVERLAPPEDWINDOW) {
        // A function-local static registers the class once for all recorders, as registering the
        // same name again would fail.
        static const ATOM cls = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = Proc;
            wc.hInstance = ::GetModuleHandleA(nullptr);
            wc.lpszClassName = "TavistoRecorder";
            return ::RegisterClassA(&wc);
        }();
        (void)cls;
        // The object's address is stored after this call returns, so messages sent during creation
        // find a null pointer in Proc and are not recorded.
        hwnd = ::CreateWindowExA(0, "TavistoRecorder", caption, style, 50, 50, 300, 200, nullptr, nullptr,
                                 ::GetModuleHandleA(nullptr), nullptr);
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    // A test may have destroyed the window already. Otherwise it is destroyed here, while the list
    // of messages still exists for Proc to append to.
    ~Recorder() {
        if (::IsWindow(hwnd)) ::DestroyWindow(hwnd);
    }
    // The window stores this object's address, so a copy would share the handle, receive no
    // messages and destroy the window a second time.
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    HWND hwnd;
    std::vector<UINT> seen;
    int Count(UINT message) const {
        int n = 0;
        for (UINT m : seen) n += m == message ? 1 : 0;
        return n;
    }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (auto* self = reinterpret_cast<Recorder*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA)))
            self->seen.push_back(message);
        // Recording does not replace the normal handling, so the window can be shown, activated
        // and destroyed like an ordinary one.
        return ::DefWindowProcA(hwnd, message, wParam, lParam);
    }
};

bool Queued(HWND hwnd, UINT message) {
    MSG msg;
    // PM_NOREMOVE leaves the message in the queue, so asking does not change what a later pump
    // finds.
    return ::PeekMessageA(&msg, hwnd, message, message, PM_NOREMOVE) != FALSE;
}

// Looked up afresh at each call, because a test may close the window and open another one.
HWND Item(int id) { return progressDialog ? progressDialog->GetDlgItem(id) : nullptr; }
std::string Percent() { return uitest::TextOf(Item(IDC_PROGRESS_PERCENT)); }
std::string Message() { return uitest::TextOf(Item(IDC_PROGRESS_MESSAGE)); }

// The parent of the window in most tests: a modeless dialog, as the main dialog is.
struct WithParent : ::testing::Test {
    CDialog parent{IDD_INSTALLER};
    void SetUp() override {
        ASSERT_TRUE(parent.Create(IDD_INSTALLER));
        ::SetWindowPos(parent.m_hWnd, nullptr, 120, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        // ProgressHide falls back on the main window when the window active at the show can't be
        // brought back, so the application has to know one.
        app.m_pMainWnd = &parent;
    }
    void TearDown() override {
        // Closed before the parent, which would otherwise take the progress window with it.
        // Without a window the call does nothing, so tests that have already lost theirs can end
        // here too.
        ProgressClose();
        EXPECT_EQ(progressDialog, nullptr);
        app.m_pMainWnd = nullptr;
        // The handle is null if the test destroyed the parent itself.
        if (parent.m_hWnd) parent.DestroyWindow();
        // Empties the thread's queue so that leftover messages don't reach the next test.
        uitest::Pump();
    }
};

TEST(ProgressApi, WithoutAWindowEveryCallButOpenDoesNothing) {
    Recorder target;
    // Run before the first open and again after a close, so that a closed window has to leave the
    // same state as one that was never opened.
    auto callAll = [&](const char* when) {
        // Neither 0 nor 1, so both clearing the flag and setting it would show.
        int flag = 7;
        ProgressSetTitle("title");
        ProgressSetText("text");
        ProgressShow(&flag);
        ProgressSetRange(0, 10);
        ProgressSetPos(5);
        ProgressHide();
        ProgressClose();
        EXPECT_EQ(flag, 7) << when << ": the flag is neither bound nor cleared";
        ::PostMessageA(target.hwnd, WM_APP + 1, 0, 0);
        ProgressPump();
        // Without a window ProgressPump must leave the queue alone. The uitest::Pump that follows
        // delivers the message, which proves that it was deliverable all along.
        EXPECT_TRUE(Queued(target.hwnd, WM_APP + 1)) << when << ": the pump took a message";
        EXPECT_EQ(target.Count(WM_APP + 1), 0) << when;
        uitest::Pump();
        EXPECT_EQ(target.Count(WM_APP + 1), 1) << when;
        target.seen.clear();
        EXPECT_EQ(progressDialog, nullptr) << when;
        EXPECT_EQ(uitest::FindDialog("Processing..."), nullptr) << when;
        EXPECT_EQ(uitest::FindDialog("title"), nullptr) << when;
    };
    callAll("before ProgressOpen");
    // A null parent is accepted: the window is then created without the fixture's dialog.
    ProgressOpen(nullptr);
    ASSERT_NE(progressDialog, nullptr);
    ProgressClose();
    callAll("after ProgressClose");
}

TEST_F(WithParent, OpenMakesTheHiddenWindowOfTemplate500AtItsParentsCorner) {
    ProgressOpen(&parent);
    ASSERT_NE(progressDialog, nullptr);
    HWND window = progressDialog->m_hWnd;
    ASSERT_TRUE(::IsWindow(window));
    EXPECT_FALSE(::IsWindowVisible(window));
    EXPECT_EQ(uitest::TextOf(window), "Processing...");
    EXPECT_EQ(::GetWindow(window, GW_OWNER), parent.m_hWnd);
    const DWORD style = static_cast<DWORD>(::GetWindowLongA(window, GWL_STYLE));
    // WS_VISIBLE is in the mask but not in the expected value: open does not mean shown.
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE), static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU));

    // Placed at (0, 0) dialog units of the parent's client area, not centred: the
    // platform puts the client area there.
    POINT corner = {0, 0}, client = {0, 0};
    ::ClientToScreen(parent.m_hWnd, &corner);
    ::ClientToScreen(window, &client);
    EXPECT_EQ(client.x, corner.x);
    EXPECT_EQ(client.y, corner.y);

    // The template's placeholder texts are gone; the bar is ours; Cancel can't be used.
    EXPECT_EQ(Message(), "");
    EXPECT_EQ(Percent(), "");
    // The handle leads back to the bar member, so messages for that control reach the class that
    // paints it.
    EXPECT_EQ(CWnd::FromHandlePermanent(Item(IDC_PROGRESS_BAR)), &progressDialog->bar);
    EXPECT_EQ(progressDialog->cancelButton.m_hWnd, Item(IDC_PROGRESS_CANCEL));
    // The style bit is read directly because IsWindowVisible would be false anyway while the
    // progress window itself is hidden.
    EXPECT_FALSE(::GetWindowLongA(Item(IDC_PROGRESS_CANCEL), GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(::IsWindowEnabled(Item(IDC_PROGRESS_CANCEL)));
    // Until a caller supplies an int, the pointer refers to the window's own, so there is an int
    // to write to even when nothing is bound.
    EXPECT_EQ(progressDialog->cancelFlag, &progressDialog->ownCancelFlag);
    EXPECT_EQ(progressDialog->ownCancelFlag, 0);
    EXPECT_EQ(progressDialog->bar.percent, 0);

    ProgressSetTitle("Tavisto Installer");
    EXPECT_EQ(uitest::TextOf(window), "Tavisto Installer") << "at once, without a pump";
    ProgressSetText("Installing...");
    EXPECT_EQ(Message(), "Installing...");
    EXPECT_EQ(Percent(), "");

    // A second open while the window exists keeps it as it is.
    ProgressDialog* first = progressDialog;
    ProgressOpen(&parent);
    EXPECT_EQ(progressDialog, first);
    EXPECT_EQ(progressDialog->m_hWnd, window);
    // The text set earlier shows that the second call neither rebuilt the window nor reset its
    // controls.
    EXPECT_EQ(Message(), "Installing...");

    ProgressClose();
    EXPECT_EQ(progressDialog, nullptr);
    EXPECT_FALSE(::IsWindow(window));
    ProgressHide();  // finds no window

    // The next open starts afresh.
    ProgressOpen(&parent);
    ASSERT_NE(progressDialog, nullptr);
    EXPECT_EQ(Message(), "");
    EXPECT_EQ(Percent(), "");
    EXPECT_EQ(progressDialog->bar.percent, 0);
    EXPECT_EQ(uitest::TextOf(progressDialog->m_hWnd), "Processing...");
}

TEST_F(WithParent, ThePercentLabelFollowsTheRangeAndPosition) {
    ProgressOpen(&parent);
    ASSERT_NE(progressDialog, nullptr);
    ProgressShow(nullptr);
    EXPECT_EQ(Percent(), "") << "0 % on a fresh window changes nothing";
    ProgressSetRange(0, 10);
    ProgressSetPos(0);
    EXPECT_EQ(Percent(), "") << "still 0 %";

    // The steps build on one another, as each one starts from the label and range that the one
    // before left. Zero leaves a fresh window's label empty, but after a percentage has been shown
    // it is written out: position -3 turns "100%" into "0%".
    const struct {
        std::int32_t low, high;
        bool setRange;  // the range is set before the position; otherwise it is the one before
        std::int32_t position;
        const char* label;
        int percent;
    } steps[] = {
        {0, 10, false, 1, "10%", 10},  {0, 10, false, 9, "90%", 90},    {0, 10, false, 10, "100%", 100},
        {0, 10, false, 11, "100%", 100}, {0, 10, false, -3, "0%", 0},    {0, 3, true, 1, "33%", 33},
        {0, 3, true, 2, "66%", 66},    {10, 0, true, 5, "50%", 50},    {10, 0, false, 0, "100%", 100},
        {5, 5, true, 5, "0%", 0},      {5, 5, false, 1000, "0%", 0},    {0, 100000000, true, 25000000, "25%", 25},
    };
    for (const auto& s : steps) {
        if (s.setRange) {
            ProgressSetRange(s.low, s.high);
            // Checked before the new position is set, so the reset has to come from the range call
            // itself.
            EXPECT_EQ(progressDialog->bar.percent, 0) << "a new range starts at 0 %";
            EXPECT_EQ(progressDialog->rangeLow, s.low);
            EXPECT_EQ(progressDialog->rangeHigh, s.high);
        }
        ProgressSetPos(s.position);
        EXPECT_EQ(Percent(), s.label) << s.position << " in " << s.low << ".." << s.high;
        EXPECT_EQ(progressDialog->bar.percent, s.percent);
        // The member keeps the same text as the control, so the two must not drift apart.
        EXPECT_EQ(progressDialog->percentText.str(), s.label);
    }
    // A text set later keeps the percentage shown.
    ProgressSetText("Installing...");
    EXPECT_EQ(Percent(), "25%");
    EXPECT_EQ(Message(), "Installing...");
}

// Counts the paints that reach the bar, in front of its own procedure.
struct PaintCounter {
    // The window procedure is a plain callback without an object, so the count and the previous
    // procedure are shared statics. One counter at a time can therefore be in place.
    static int& Count() {
        static int count = 0;
        return count;
    }
    static WNDPROC& Previous() {
        static WNDPROC previous = nullptr;
        return previous;
    }
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_PAINT) ++Count();
        // CallWindowProcA is needed instead of a direct call, since the value that
        // SetWindowLongPtrA returned may be a handle and not a function address.
        return ::CallWindowProcA(Previous(), hwnd, message, wParam, lParam);
    }
    explicit PaintCounter(HWND bar) : bar_(bar) {
        // Starts again from zero, as the static count survives from an earlier counter.
        Count() = 0;
        Previous() = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PaintCounter::Proc)));
    }
    ~PaintCounter() {
        // Puts the bar's own procedure back if the window still exists. A counter local to a test
        // goes before TearDown closes the window, so the replacement does not stay in place during
        // destruction.
        if (::IsWindow(bar_)) ::SetWindowLongPtrA(bar_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Previous()));
    }
    HWND bar_;
};

TEST_F(WithParent, OnlyAChangedPercentageRepaintsAndItPaintsWithoutWaitingForAPump) {
    ProgressOpen(&parent);
    ASSERT_NE(progressDialog, nullptr);
    ProgressShow(nullptr);
    ProgressSetRange(0, 1000);
    // Clears the paints still due from showing the window, so that the count starts with a clean
    // bar.
    uitest::Pump();
    PaintCounter paints(Item(IDC_PROGRESS_BAR));

    // With 1000 steps, ten positions share a percentage: 101 and 109 are both 10 % and cost one
    // paint together, and 110 is 11 % and costs the second. -50 falls to 0 % for the third, and -1
    // is still 0 %, so nothing is painted.
    const struct {
        std::int32_t position;
        int paints;  // after this position, before any pump
        const char* label;
    } steps[] = {
        {101, 1, "10%"}, {101, 1, "10%"}, {109, 1, "10%"}, {110, 2, "11%"}, {-50, 3, "0%"}, {-1, 3, "0%"},
    };
    for (const auto& s : steps) {
        ProgressSetPos(s.position);
        // Read before the pump, so the paint must have happened within ProgressSetPos. This keeps
        // the bar moving while a caller is busy and not pumping.
        EXPECT_EQ(PaintCounter::Count(), s.paints) << "position " << s.position;
        EXPECT_EQ(Percent(), s.label) << "position " << s.position;
        uitest::Pump();
        EXPECT_EQ(PaintCounter::Count(), s.paints) << "nothing left to paint after position " << s.position;
    }
}

TEST_F(WithParent, ShowBindsAndClearsTheCancelFlag) {
    ProgressOpen(&parent);
    ASSERT_NE(progressDialog, nullptr);
    // Nothing bound: the window's own int is cleared.
    progressDialog->ownCancelFlag = 1;
    ProgressShow(nullptr);
    EXPECT_EQ(progressDialog->ownCancelFlag, 0);
    EXPECT_EQ(progressDialog->cancelFlag, &progressDialog->ownCancelFlag);

    int flag = 5;
    // The window keeps the address, not the value, so the int has to stay alive for as long as the
    // window may write to it.
    ProgressShow(&flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(progressDialog->cancelFlag, &flag);

    // The Cancel button's click (it can't be clicked, so its notification) sets it.
    progressDialog->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_PROGRESS_CANCEL, BN_CLICKED),
                                reinterpret_cast<LPARAM>(Item(IDC_PROGRESS_CANCEL)));
    EXPECT_EQ(flag, 1);
    // The click writes through the bound pointer alone, and the window's own int stays as it was.
    EXPECT_EQ(progressDialog->ownCancelFlag, 0);

    // An empty pointer keeps the binding and still clears the bound int.
    ProgressShow(nullptr);
    EXPECT_EQ(progressDialog->cancelFlag, &flag);
    EXPECT_EQ(flag, 0);

    int other = 3;
    ProgressShow(&other);
    EXPECT_EQ(other, 0);
    // A value that a stray write through the old binding would change to 0.
    flag = 9;
    ProgressShow(nullptr);
    EXPECT_EQ(flag, 9) << "the earlier int is no longer bound";
    EXPECT_EQ(other, 0);
}

TEST_F(WithParent, EnterEscapeAndTheCloseBoxLeaveTheWindowUp) {
    ProgressOpen(&parent);
    ASSERT_NE(progressDialog, nullptr);
    ProgressShow(nullptr);
    HWND window = progressDialog->m_hWnd;
    // These are the commands that Escape, Enter and the close box lead to. Sending them directly
    // keeps the focus and the keyboard out of the test.
    progressDialog->SendMessage(WM_COMMAND, IDCANCEL, 0);
    progressDialog->SendMessage(WM_COMMAND, IDOK, 0);
    progressDialog->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    progressDialog->SendMessage(WM_CLOSE);
    uitest::Pump();
    // An unchanged handle rules out that the window was closed and replaced.
    EXPECT_EQ(progressDialog->m_hWnd, window);
    EXPECT_TRUE(::IsWindowVisible(window));
}

TEST_F(WithParent, ShowPutsItOnTopAndHideBringsBackTheWindowThatWasActive) {
    // Neither the parent nor the main window, so a return to it can't be confused with the
    // fallback to the main window.
    Recorder other("other");
    ::ShowWindow(parent.m_hWnd, SW_SHOW);
    ::ShowWindow(other.hwnd, SW_SHOW);
    ProgressOpen(&parent);
    ASSERT_NE(progressDialog, nullptr);
    HWND window = progressDialog->m_hWnd;

    ::SetActiveWindow(other.hwnd);
    ASSERT_EQ(::GetActiveWindow(), other.hwnd);
    ProgressShow(nullptr);
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_EQ(progressDialog->previousActive, other.hwnd);
    // Other test programs share the display, so only our own windows are compared.
    auto above = [](HWND upper, HWND lower) {
        // GW_HWNDNEXT steps downwards in the stacking order, so meeting lower on the way down from
        // upper means that upper lies above it.
        for (HWND h = ::GetWindow(upper, GW_HWNDNEXT); h != nullptr; h = ::GetWindow(h, GW_HWNDNEXT))
            if (h == lower) return true;
        return false;
    };
    EXPECT_TRUE(above(window, other.hwnd)) << "above the window that was active";
    EXPECT_TRUE(above(window, parent.m_hWnd)) << "above its parent";
    ProgressShow(nullptr);  // shown again, while it is the active window
    // The progress window is active at this second show. Were it remembered as the previous
    // window, the hide would try to activate the very window it has just hidden.
    EXPECT_EQ(progressDialog->previousActive, other.hwnd);

    ::SetActiveWindow(parent.m_hWnd);
    ProgressHide();
    EXPECT_FALSE(::IsWindowVisible(window));
    // The parent was made active just before the hide, so this activation is the work of
    // ProgressHide.
    EXPECT_EQ(::GetActiveWindow(), other.hwnd) << "the window active at the show";

    // Hidden already: nothing is hidden or raised.
    ::SetActiveWindow(parent.m_hWnd);
    ProgressHide();
    // The remembered window still exists, so a hide that skipped the visibility check would have
    // activated it again.
    EXPECT_EQ(::GetActiveWindow(), parent.m_hWnd);

    // The window active at the show is gone: the main window comes back.
    {
        // Destroyed at the end of this block, after the show has remembered its handle. The hide
        // must notice that the handle no longer names a window.
        Recorder shortLived("short-lived");
        ::ShowWindow(shortLived.hwnd, SW_SHOW);
        ::SetActiveWindow(shortLived.hwnd);
        ProgressShow(nullptr);
        EXPECT_EQ(progressDialog->previousActive, shortLived.hwnd);
    }
    ::SetActiveWindow(other.hwnd);
    ProgressHide();
    // The other window was active just before the hide, so the parent can be active now only
    // through the fallback.
    EXPECT_EQ(::GetActiveWindow(), parent.m_hWnd);

    // No window was active at the show: likewise.
    ::SetActiveWindow(nullptr);
    ASSERT_EQ(::GetActiveWindow(), nullptr);
    ProgressShow(nullptr);
    // Null has to replace the handle from the previous show, or the hide would work with an
    // outdated one.
    EXPECT_EQ(progressDialog->previousActive, nullptr);
    ::SetActiveWindow(other.hwnd);
    ProgressHide();
    EXPECT_EQ(::GetActiveWindow(), parent.m_hWnd);
}

// Records, each time the progress window starts to hide (hidden or destroyed),
// whether its owner is enabled at that moment: the system hands the activation
// to the owner only if it is.
struct HideWatch {
    // The hook procedure gets no object, so what it needs is static and one watch at a time can be
    // in use.
    static inline HWND owner = nullptr;
    static inline std::vector<bool> ownerEnabled;
    HHOOK hook;
    explicit HideWatch(HWND watched) {
        owner = watched;
        ownerEnabled.clear();
        // This kind of hook sees a sent message before the window procedure does. Limited to the
        // current thread and with its procedure in this program, it needs no module handle.
        hook = ::SetWindowsHookExA(WH_CALLWNDPROC, &HideWatch::Proc, nullptr, ::GetCurrentThreadId());
    }
    ~HideWatch() { ::UnhookWindowsHookEx(hook); }
    HideWatch(const HideWatch&) = delete;
    HideWatch& operator=(const HideWatch&) = delete;
    static LRESULT CALLBACK Proc(int code, WPARAM wParam, LPARAM lParam) {
        const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
        // The system sends this message before it takes a visible window away, so the owner's
        // state is read while the progress window is still up. SWP_HIDEWINDOW picks out the hiding
        // from moves and changes of order.
        if (code == HC_ACTION && call->message == WM_WINDOWPOSCHANGING && progressDialog != nullptr &&
            call->hwnd == progressDialog->m_hWnd &&
            (reinterpret_cast<const WINDOWPOS*>(call->lParam)->flags & SWP_HIDEWINDOW) != 0)
            ownerEnabled.push_back(::IsWindowEnabled(owner) != FALSE);
        // Passed on in either case, so that other hooks in the chain still see the message.
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
};

TEST_F(WithParent, WhileShownItHoldsItsOwnerDisabledAndEnablesItBeforeItGoes) {
    ::ShowWindow(parent.m_hWnd, SW_SHOW);
    const HideWatch watch(parent.m_hWnd);
    ProgressOpen(&parent);
    ASSERT_NE(progressDialog, nullptr);
    EXPECT_TRUE(::IsWindowEnabled(parent.m_hWnd)) << "open, not shown";
    ProgressShow(nullptr);
    EXPECT_FALSE(::IsWindowEnabled(parent.m_hWnd)) << "shown";
    // Two shows are followed by one hide. If the holds were counted, the owner would still be
    // disabled after it.
    ProgressShow(nullptr);  // shown again: still held, and let go once
    ProgressHide();
    EXPECT_TRUE(::IsWindowEnabled(parent.m_hWnd)) << "hidden";
    EXPECT_EQ(::GetActiveWindow(), parent.m_hWnd) << "the activation back with the owner";

    ProgressShow(nullptr);
    EXPECT_FALSE(::IsWindowEnabled(parent.m_hWnd));
    ProgressClose();  // closed while shown, as on the install's failure path
    EXPECT_TRUE(::IsWindowEnabled(parent.m_hWnd)) << "closed";
    EXPECT_EQ(::GetActiveWindow(), parent.m_hWnd) << "the activation back with the owner";
    // One entry comes from the hide and one from the close. Enabling the owner afterwards would be
    // too late: the system does not activate a disabled window and would have chosen another one.
    EXPECT_EQ(HideWatch::ownerEnabled, (std::vector<bool>{true, true})) << "the owner enabled as the window went";

    // An owner that someone else disabled stays disabled.
    ProgressOpen(&parent);
    ::EnableWindow(parent.m_hWnd, FALSE);
    // The owner was already disabled at this show, so the window must remember that it was not the
    // one to disable it and leave it alone at the hide.
    ProgressShow(nullptr);
    ProgressHide();
    EXPECT_FALSE(::IsWindowEnabled(parent.m_hWnd));
    ::EnableWindow(parent.m_hWnd, TRUE);

    // Destroyed by other means than ProgressClose: the owner is let go too.
    ProgressShow(nullptr);
    ::DestroyWindow(progressDialog->m_hWnd);
    // Checked without ProgressClose: the clean-up has to hang on the window's destruction and not
    // on the function that usually starts it.
    EXPECT_EQ(progressDialog, nullptr);
    EXPECT_TRUE(::IsWindowEnabled(parent.m_hWnd)) << "destroyed";
}

TEST_F(WithParent, DestroyedWithItsParentItReleasesItselfAndEmptiesTheReference) {
    ProgressOpen(&parent);
    ASSERT_NE(progressDialog, nullptr);
    HWND window = progressDialog->m_hWnd;
    ProgressShow(nullptr);
    // Windows destroys owned windows together with their owner, so the progress window goes
    // without ProgressClose being called.
    parent.DestroyWindow();
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(progressDialog, nullptr);
    int flag = 4;
    ProgressShow(&flag);
    ProgressSetPos(3);
    // The pointer is empty, so the calls take the same way as before a first open and leave the
    // caller's int alone.
    EXPECT_EQ(flag, 4);
}

TEST_F(WithParent, ThePumpDispatchesEveryMessageWithoutTranslatingKeys) {
    Recorder a("a"), b("b");
    ProgressOpen(&parent);
    ASSERT_NE(progressDialog, nullptr);
    ::PostMessageA(a.hwnd, WM_APP + 2, 0, 0);
    ::PostMessageA(b.hwnd, WM_KEYDOWN, 'A', 1);
    ::PostMessageA(b.hwnd, WM_KEYUP, 'A', 0xC0000001);
    ::PostThreadMessageA(::GetCurrentThreadId(), WM_QUIT, 3, 0);
    ::PostMessageA(a.hwnd, WM_APP + 3, 0, 0);
    // The quit request is posted among the other messages. A GetMessage loop would end at it,
    // whereas this pump has to take it and carry on.
    ProgressPump();
    EXPECT_EQ(a.Count(WM_APP + 2), 1);
    EXPECT_EQ(a.Count(WM_APP + 3), 1) << "messages after the quit request too";
    EXPECT_EQ(b.Count(WM_KEYDOWN), 1);
    EXPECT_EQ(b.Count(WM_KEYUP), 1);
    // Character messages come from TranslateMessage. The key itself arrived, so their absence
    // shows that the pump dispatches without that call.
    EXPECT_EQ(b.Count(WM_CHAR), 0) << "no keystroke translation";
    MSG msg;
    EXPECT_FALSE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "the quit request was taken";
    // Both key messages went to the second recorder, and nothing was left behind for a later loop
    // to translate.
    EXPECT_FALSE(::PeekMessageA(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE));
}

// Paints the bar into a bitmap prefilled in magenta; returns its pixels.
struct Canvas {
    int width, height;
    // Stored row by row from the top, which is the order PaintBar appends them in: pixel (x, y) is
    // at y * width + x.
    std::vector<COLORREF> pixels;
    COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The bitmap may be larger than the client rectangle, so painting outside that rectangle shows as
// damage to the magenta around it.
Canvas PaintBar(int width, int height, const RECT& client, int percent) {
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    // Made compatible with the screen and not with the memory context, which starts out with a
    // monochrome bitmap and would lose the colours.
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    // The original bitmap is kept to be selected again at the end, as a bitmap can't be deleted
    // while it is selected into a device context.
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    HBRUSH magenta = ::CreateSolidBrush(kMagenta);
    RECT all = {0, 0, width, height};
    ::FillRect(dc, &all, magenta);
    ::DeleteObject(magenta);
    ProgressBarStatic::Paint(dc, client, percent);
    Canvas canvas{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) canvas.pixels.push_back(::GetPixel(dc, x, y));
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    return canvas;
}

// What each pixel of a bar of that client size must be at the percentage.
COLORREF Expected(int x, int y, int width, int height, int percent) {
    // The order of the tests decides the corners: right and bottom come first, so the top-right
    // and bottom-left pixels are white although they also lie on the grey edges.
    const bool right = x == width - 1, bottom = y == height - 1;
    if (right || bottom) return kWhite;  // with the top-right and bottom-left corners
    if (y == 0 || x == 0) return kGrey;
    if (x == 1 || y == 1 || x == width - 2 || y == height - 2) return kMagenta;  // the ring is left alone
    // The inner part starts at column 2 and is width - 4 wide. For 100 pixels at 33 % that is 2 +
    // 96 * 33 / 100 = 2 + 31 = 33, so columns 2 to 32 are blue.
    const int split = 2 + (width - 4) * percent / 100;
    return x < split ? kBlue : kGrey;
}

TEST(ProgressBar, PaintsFrameAndFillPixelByPixel) {
    // The blue columns are written out as a check independent of the formula in Expected: 7 pixels
    // at 50 % leave 3 inner columns and 3 * 50 / 100 = 1, and 155 at 10 % give 151 * 10 / 100 =
    // 15.
    const struct {
        int width, height, percent;
        int blueColumns;  // of the inner part
    } cases[] = {
        {100, 12, 0, 0},  {100, 12, 33, 31}, {100, 12, 50, 48}, {100, 12, 90, 86},
        {100, 12, 100, 96}, {7, 6, 50, 1},  {155, 20, 10, 15},
        {100, 12, 150, 96}, {100, 12, -20, 0},  // clamped
    };
    for (const auto& c : cases) {
        const Canvas canvas = PaintBar(c.width, c.height, {0, 0, c.width, c.height}, c.percent);
        int blue = 0;
        for (int x = 0; x < c.width; ++x) blue += canvas.At(x, c.height / 2) == kBlue ? 1 : 0;
        EXPECT_EQ(blue, c.blueColumns) << c.width << " wide at " << c.percent << "%";
        int wrong = 0;
        // Expected does not clamp, so 150 and -20 are brought into range here. The bar gets them
        // as they are and has to do this itself.
        const int percent = c.percent < 0 ? 0 : (c.percent > 100 ? 100 : c.percent);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if (canvas.At(x, y) != Expected(x, y, c.width, c.height, percent)) {
                    // Reports the first five wrong pixels of a case and goes on counting, so a bar
                    // that is wrong throughout does not flood the output.
                    if (wrong++ < 5)
                        ADD_FAILURE() << c.width << "x" << c.height << " at " << c.percent << "%: pixel (" << x
                                      << ", " << y << ") is " << std::hex << canvas.At(x, y);
                }
        EXPECT_EQ(wrong, 0);
    }
    // The 100-pixel bar at 50 %: columns 2 to 49 blue, 50 to 97 grey.
    const Canvas half = PaintBar(100, 12, {0, 0, 100, 12}, 50);
    EXPECT_EQ(half.At(2, 5), kBlue);
    EXPECT_EQ(half.At(49, 5), kBlue);
    EXPECT_EQ(half.At(50, 5), kGrey);
    EXPECT_EQ(half.At(97, 5), kGrey);
    EXPECT_EQ(half.At(99, 0), kWhite) << "top-right corner";
    EXPECT_EQ(half.At(0, 11), kWhite) << "bottom-left corner";
    // The last grey pixel of the top edge, next to the white corner. The line below checks the
    // same on the left edge.
    EXPECT_EQ(half.At(98, 0), kGrey);
    EXPECT_EQ(half.At(0, 10), kGrey);
}

TEST(ProgressBar, TooSmallForAFillItPaintsOnlyInsideItself) {
    // At these sizes the inner part, size - 4, is zero or negative. A fill computed from it must
    // not turn into a reversed rectangle that spills over the frame.
    for (int size : {1, 2, 3, 4}) {
        // The rectangle starts at (5, 5), so code that took the origin for (0, 0) would also hit
        // the magenta around it.
        const Canvas canvas = PaintBar(20, 20, {5, 5, 5 + size, 5 + size}, 50);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inside = x >= 5 && x < 5 + size && y >= 5 && y < 5 + size;
                if (!inside) {
                    ASSERT_EQ(canvas.At(x, y), kMagenta) << size << ": (" << x << ", " << y << ")";
                } else {
                    ASSERT_NE(canvas.At(x, y), kBlue) << size << ": (" << x << ", " << y << ")";
                }
            }
    }
}

TEST_F(WithParent, TheShownBarInTheWindow) {
    ProgressOpen(&parent);
    ASSERT_NE(progressDialog, nullptr);
    ProgressSetText("Installing...");
    ProgressShow(nullptr);
    ProgressSetRange(0, 10);
    for (std::int32_t position : {0, 4, 9}) {
        ProgressSetPos(position);
        uitest::Pump();
        const uitest::Pixels bar = uitest::ReadClient(Item(IDC_PROGRESS_BAR));
        // Stops on a bar too narrow for the fixed column read below.
        ASSERT_GT(bar.width, 10);
        const int percent = position * 10;
        // The same arithmetic as in Expected, but with the width that the bar really has on this
        // display.
        const int split = 2 + (bar.width - 4) * percent / 100;
        const int y = bar.height / 2;
        EXPECT_EQ(bar.At(0, y), kGrey);
        EXPECT_EQ(bar.At(bar.width - 1, y), kWhite);
        EXPECT_EQ(bar.At(5, 0), kGrey);
        EXPECT_EQ(bar.At(5, bar.height - 1), kWhite);
        int blue = 0, grey = 0;
        // Runs over the inner columns alone, leaving out the frame and the ring on both sides.
        for (int x = 2; x < bar.width - 2; ++x) {
            blue += bar.At(x, y) == kBlue ? 1 : 0;
            grey += bar.At(x, y) == kGrey ? 1 : 0;
        }
        EXPECT_EQ(blue, split - 2) << position;
        // The blue and grey columns together make up width - 4, so a third colour inside the fill
        // would fail one of the two checks.
        EXPECT_EQ(grey, bar.width - 2 - split) << position;
    }
}

}  // namespace
