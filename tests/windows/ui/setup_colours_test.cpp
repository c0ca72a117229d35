// Setup.exe under a high-contrast theme, from outside: the session's colours
// set to white text on a black face before it starts. Every text of the main
// dialog must show in the text colour on the face, never black on black. The
// colours are the session's, so the test puts back what it found whatever
// happens. (A change of theme while the program runs is tested in-process,
// ui_test: Wine hands a change to the processes that are running already only
// as the message, without the new colours.)
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "resource.h"
#include "setup_driver.h"

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

class SetupColours : public setuptest::SetupDriver {
protected:
    // The banner: the one static without a text, made at (8, 8) of the client area.
    HWND Banner() const {
        POINT corner = {10, 10};
        HWND at = ::ChildWindowFromPointEx(main, corner, CWP_SKIPINVISIBLE);
        return at != main ? at : nullptr;
    }

    // The visible statics of the main dialog with a text, and the banner.
    std::vector<HWND> Texts() const {
        std::vector<HWND> texts;
        for (HWND child = ::GetWindow(main, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
            char cls[16] = {};
            ::GetClassNameA(child, cls, sizeof cls);
            if (::lstrcmpiA(cls, "Static") != 0 || !::IsWindowVisible(child)) continue;
            if (!uitest::TextOf(child).empty() || child == Banner()) texts.push_back(child);
        }
        return texts;
    }

    // Each text shows pixels of the text colour on the face colour.
    void ExpectReadable(COLORREF text, COLORREF face, const char* theme) {
        RaiseAboveOthers(main);
        ::RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        const std::vector<HWND> texts = Texts();
        EXPECT_EQ(texts.size(), 7u) << "banner, introduction, instruction, step 1 and its prompt, step 2 and its text";
        auto readable = [&](HWND t) {
            const uitest::Pixels p = uitest::ReadScreen(t);
            return p.Count(text) > 3 && p.Count(face) > p.width * p.height / 4;
        };
        // Painting comes when the program gets to it: wait for all, then name each that isn't.
        uitest::WaitFor([&] {
            for (HWND t : texts)
                if (!readable(t)) return false;
            return true;
        });
        for (HWND t : texts) {
            const std::string name = t == Banner() ? "the banner" : "\"" + uitest::TextOf(t) + "\"";
            EXPECT_TRUE(readable(t)) << name << " is not drawn in the text colour on the face (" << theme << ")";
        }
    }
};

TEST_F(SetupColours, EveryTextIsReadableInHighContrast) {
    uitest::ScopedSystemColours colours(uitest::kHighContrast);
    ASSERT_TRUE(colours.ok());
    ASSERT_EQ(::GetSysColor(COLOR_BTNFACE), kBlack);
    RegisterProduct();
    product.Write("vorlane.exe", "the demo build");
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_TRUE(uitest::WaitFor([&] { return ::IsWindowVisible(Item(IDC_READY_TEXT)) != FALSE; }));

    ExpectReadable(kWhite, kBlack, "high contrast");
    uitest::Screenshot(main, "main-high-contrast");

    ::PostMessageA(Item(IDCANCEL), BM_CLICK, 0, 0);
    EXPECT_TRUE(Ended());
}

}  // namespace
