// The drawing pool in-process: what it makes, in which order and with which
// parameters, how full its arrays end, the colour decision from the display's
// capabilities, and that destruction deletes every object it made.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "drawing_pool.h"

namespace {

using tavisto::ui::DrawingPool;
using tavisto::ui::GrowArray;

std::vector<HGDIOBJ> Handles(const GrowArray& array) {
    std::vector<HGDIOBJ> handles;
    for (int i = 0; i < array.Count(); ++i) handles.push_back(DrawingPool::HandleAt(array, i));
    return handles;
}

TEST(DrawingPool, CountsCapacitiesAndColours) {
    DrawingPool pool;
    EXPECT_EQ(pool.penCount, 26);
    EXPECT_EQ(pool.brushCount, 11);
    EXPECT_EQ(pool.fontCount, 3);
    EXPECT_EQ(pool.extraCount, 0);
    EXPECT_EQ(pool.pens.Count(), 26);
    EXPECT_EQ(pool.brushes.Count(), 11);
    EXPECT_EQ(pool.fonts.Count(), 3);
    EXPECT_EQ(pool.extraObjects.Count(), 0);
    EXPECT_EQ(pool.pens.Capacity(), 32);
    EXPECT_EQ(pool.brushes.Capacity(), 16);
    EXPECT_EQ(pool.fonts.Capacity(), 16);
    EXPECT_EQ(pool.extraObjects.Capacity(), 0);
    EXPECT_EQ(pool.extraObjects.Items(), nullptr);
    for (const GrowArray* array : {&pool.pens, &pool.brushes, &pool.fonts, &pool.extraObjects}) {
        EXPECT_EQ(array->ElementSize(), 4) << "one 32-bit handle per element";
        EXPECT_EQ(array->GrowBy(), 16);
    }
    EXPECT_EQ(pool.lightGrey, RGB(192, 192, 192));
    // The test display has 24 bits per pixel and no palette.
    EXPECT_EQ(pool.richColour, 1);
    EXPECT_EQ(pool.shade, 63);
    EXPECT_EQ(pool.shadeColour, RGB(63, 63, 63));
}

TEST(DrawingPool, EveryObjectAsItsTableSaysInCreationOrder) {
    DrawingPool pool;
    const struct {
        UINT style;
        COLORREF colour;
        ULONG_PTR hatch;
    } brushes[] = {
        {BS_SOLID, RGB(255, 255, 224), 0}, {BS_SOLID, RGB(0, 255, 255), 0},   {BS_SOLID, RGB(255, 255, 128), 0},
        {BS_SOLID, RGB(192, 192, 0), 0},   {BS_PATTERN, 0, 0},                {BS_SOLID, RGB(255, 0, 0), 0},
        {BS_SOLID, RGB(0, 255, 255), 0},   {BS_SOLID, RGB(63, 63, 63), 0},    {BS_HATCHED, pool.shadeColour, HS_FDIAGONAL},
        {BS_SOLID, ::GetSysColor(COLOR_BTNFACE), 0}, {BS_SOLID, ::GetSysColor(COLOR_BTNSHADOW), 0},
    };
    const std::vector<HGDIOBJ> brushHandles = Handles(pool.brushes);
    ASSERT_EQ(brushHandles.size(), std::size(brushes));
    for (size_t i = 0; i < brushHandles.size(); ++i) {
        LOGBRUSH lb{};
        ASSERT_EQ(::GetObjectType(brushHandles[i]), static_cast<DWORD>(OBJ_BRUSH)) << "brush " << i + 1;
        ASSERT_EQ(::GetObjectA(brushHandles[i], sizeof lb, &lb), static_cast<int>(sizeof lb)) << "brush " << i + 1;
        // A pattern brush may name its bitmap as it likes; the others are compared in full.
        EXPECT_EQ(lb.lbStyle == BS_DIBPATTERN8X8 ? BS_PATTERN : lb.lbStyle, brushes[i].style) << "brush " << i + 1;
        if (brushes[i].style == BS_PATTERN) continue;
        EXPECT_EQ(lb.lbColor, brushes[i].colour) << "brush " << i + 1;
        if (brushes[i].style == BS_HATCHED) {
            EXPECT_EQ(lb.lbHatch, brushes[i].hatch) << "brush " << i + 1;
        }
    }

    // The pattern brush: a one-pixel checkerboard, one bits in the background
    // colour and zero bits in the text colour, outliving the bitmap it was made from.
    {
        HDC screen = ::GetDC(nullptr);
        HDC dc = ::CreateCompatibleDC(screen);
        HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 8, 8);
        HGDIOBJ old = ::SelectObject(dc, bitmap);
        ::SetTextColor(dc, RGB(255, 0, 0));
        ::SetBkColor(dc, RGB(0, 255, 0));
        RECT all = {0, 0, 8, 8};
        ::FillRect(dc, &all, static_cast<HBRUSH>(brushHandles[4]));
        int wrong = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool one = (x + y) % 2 == 0;  // rows 0xAA, 0x55, ... from the left
                wrong += ::GetPixel(dc, x, y) != (one ? RGB(0, 255, 0) : RGB(255, 0, 0)) ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0) << "pixels off the checkerboard";
        ::SelectObject(dc, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(dc);
        ::ReleaseDC(nullptr, screen);
    }

    const struct {
        UINT style;
        COLORREF colour;
    } pens[] = {
        {PS_SOLID, RGB(0, 0, 0)},       {PS_SOLID, RGB(192, 192, 192)}, {PS_SOLID, RGB(255, 0, 0)},
        {PS_DOT, RGB(0, 128, 0)},       {PS_DOT, RGB(192, 192, 192)},   {PS_DASH, RGB(128, 128, 128)},
        {PS_SOLID, RGB(192, 192, 192)}, {PS_SOLID, RGB(128, 128, 128)}, {PS_SOLID, RGB(255, 255, 255)},
        {PS_DOT, RGB(255, 255, 0)},     {PS_DASH, RGB(0, 255, 0)},      {PS_DOT, RGB(0, 255, 255)},
        {PS_DOT, RGB(128, 128, 128)},   {PS_SOLID, RGB(255, 128, 128)}, {PS_SOLID, RGB(0, 0, 255)},
        {PS_SOLID, RGB(0, 255, 0)},     {PS_SOLID, RGB(0, 255, 255)},   {PS_DOT, RGB(0, 128, 128)},
        {PS_DOT, RGB(0, 255, 255)},     {PS_DOT, RGB(0, 128, 128)},     {PS_SOLID, RGB(0, 128, 128)},
        {PS_SOLID, RGB(0, 128, 0)},     {PS_SOLID, ::GetSysColor(COLOR_3DDKSHADOW)},
        {PS_SOLID, ::GetSysColor(COLOR_BTNFACE)}, {PS_SOLID, ::GetSysColor(COLOR_BTNSHADOW)},
        {PS_SOLID, ::GetSysColor(COLOR_BTNHIGHLIGHT)},
    };
    const std::vector<HGDIOBJ> penHandles = Handles(pool.pens);
    ASSERT_EQ(penHandles.size(), std::size(pens));
    for (size_t i = 0; i < penHandles.size(); ++i) {
        LOGPEN lp{};
        ASSERT_EQ(::GetObjectType(penHandles[i]), static_cast<DWORD>(OBJ_PEN)) << "pen " << i + 1;
        ASSERT_EQ(::GetObjectA(penHandles[i], sizeof lp, &lp), static_cast<int>(sizeof lp)) << "pen " << i + 1;
        EXPECT_EQ(lp.lopnStyle, pens[i].style) << "pen " << i + 1;
        EXPECT_EQ(lp.lopnWidth.x, 0) << "pen " << i + 1;
        EXPECT_EQ(lp.lopnColor, pens[i].colour) << "pen " << i + 1;
    }

    const struct {
        LONG height;
        const char* face;
    } fonts[] = {{8, "Small Fonts"}, {10, "Small Fonts"}, {-8, "MS Sans Serif"}};
    const std::vector<HGDIOBJ> fontHandles = Handles(pool.fonts);
    ASSERT_EQ(fontHandles.size(), std::size(fonts));
    for (size_t i = 0; i < fontHandles.size(); ++i) {
        LOGFONTA lf{};
        ASSERT_EQ(::GetObjectType(fontHandles[i]), static_cast<DWORD>(OBJ_FONT)) << "font " << i + 1;
        ASSERT_GT(::GetObjectA(fontHandles[i], sizeof lf, &lf), 0) << "font " << i + 1;
        EXPECT_EQ(lf.lfHeight, fonts[i].height) << "font " << i + 1;
        EXPECT_STREQ(lf.lfFaceName, fonts[i].face) << "font " << i + 1;
        EXPECT_EQ(lf.lfWidth, 0);
        EXPECT_EQ(lf.lfEscapement, 0);
        EXPECT_EQ(lf.lfOrientation, 0);
        EXPECT_EQ(lf.lfWeight, FW_DONTCARE);
        EXPECT_EQ(lf.lfItalic | lf.lfUnderline | lf.lfStrikeOut, 0);
        EXPECT_EQ(lf.lfCharSet, ANSI_CHARSET);
        EXPECT_EQ(lf.lfOutPrecision, OUT_DEFAULT_PRECIS);
        EXPECT_EQ(lf.lfClipPrecision, CLIP_DEFAULT_PRECIS);
        EXPECT_EQ(lf.lfQuality, PROOF_QUALITY);
        EXPECT_EQ(lf.lfPitchAndFamily, DEFAULT_PITCH | FF_DONTCARE);
    }
}

TEST(DrawingPool, DestructionDeletesEveryObjectItMade) {
    std::vector<HGDIOBJ> made;
    {
        DrawingPool pool;
        for (const GrowArray* array : {&pool.pens, &pool.brushes, &pool.fonts}) {
            for (HGDIOBJ h : Handles(*array)) made.push_back(h);
        }
        ASSERT_EQ(made.size(), 40u);
        for (HGDIOBJ h : made) ASSERT_NE(::GetObjectType(h), 0u);
    }
    int alive = 0;
    for (HGDIOBJ h : made) alive += ::GetObjectType(h) != 0 ? 1 : 0;
    EXPECT_EQ(alive, 0) << "objects left after the pool was deleted";
}

TEST(DrawingPool, RichColourFromTheDisplaysCapabilities) {
    const struct {
        const char* display;
        int rasterCaps, numColors, bitsPixel;
        int richColour;
        bool bitsAsked;
    } cases[] = {
        {"palette of 256", RC_PALETTE | RC_BITBLT, 256, 8, 0, false},
        {"palette of 16", RC_PALETTE, 16, 4, 0, false},
        {"palette, colours unknown", RC_PALETTE, -1, 8, 0, false},
        {"palette of more than 256", RC_PALETTE, 257, 16, 1, true},
        {"24 bits, no palette", RC_BITBLT, -1, 24, 1, true},
        {"16 bits, no palette", 0, -1, 16, 1, true},
        {"2 bits, no palette", 0, 4, 2, 1, true},
        {"monochrome", 0, 2, 1, 0, true},
        {"palette of 2 bits more than 256", RC_PALETTE, 300, 1, 0, true},
    };
    for (const auto& c : cases) {
        std::vector<int> asked;
        const int rich = DrawingPool::RichColourFrom([&](int index) {
            asked.push_back(index);
            switch (index) {
                case RASTERCAPS: return c.rasterCaps;
                case NUMCOLORS: return c.numColors;
                case BITSPIXEL: return c.bitsPixel;
                default: return 0;
            }
        });
        EXPECT_EQ(rich, c.richColour) << c.display;
        std::vector<int> order = {RASTERCAPS, NUMCOLORS};
        if (c.bitsAsked) order.push_back(BITSPIXEL);
        EXPECT_EQ(asked, order) << c.display;
    }
}

}  // namespace
