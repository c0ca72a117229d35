#include "drawing_pool.h"

#include <cstring>

namespace tavisto::ui {

namespace {

// A handle takes this many words of an element (one in the 32-bit program).
constexpr int kHandleWords = static_cast<int>((sizeof(HGDIOBJ) + 3) / 4);

struct PenSpec {
    int style;
    COLORREF colour;
    int systemColour;  // read when the pen is made; -1 for the fixed colour
};

constexpr PenSpec kPens[] = {
    {PS_SOLID, RGB(0, 0, 0), -1},       {PS_SOLID, RGB(192, 192, 192), -1}, {PS_SOLID, RGB(255, 0, 0), -1},
    {PS_DOT, RGB(0, 128, 0), -1},       {PS_DOT, RGB(192, 192, 192), -1},   {PS_DASH, RGB(128, 128, 128), -1},
    {PS_SOLID, RGB(192, 192, 192), -1}, {PS_SOLID, RGB(128, 128, 128), -1}, {PS_SOLID, RGB(255, 255, 255), -1},
    {PS_DOT, RGB(255, 255, 0), -1},     {PS_DASH, RGB(0, 255, 0), -1},      {PS_DOT, RGB(0, 255, 255), -1},
    {PS_DOT, RGB(128, 128, 128), -1},   {PS_SOLID, RGB(255, 128, 128), -1}, {PS_SOLID, RGB(0, 0, 255), -1},
    {PS_SOLID, RGB(0, 255, 0), -1},     {PS_SOLID, RGB(0, 255, 255), -1},   {PS_DOT, RGB(0, 128, 128), -1},
    {PS_DOT, RGB(0, 255, 255), -1},     {PS_DOT, RGB(0, 128, 128), -1},     {PS_SOLID, RGB(0, 128, 128), -1},
    {PS_SOLID, RGB(0, 128, 0), -1},     {PS_SOLID, 0, COLOR_3DDKSHADOW},    {PS_SOLID, 0, COLOR_BTNFACE},
    {PS_SOLID, 0, COLOR_BTNSHADOW},     {PS_SOLID, 0, COLOR_BTNHIGHLIGHT},
};

struct FontSpec {
    int height;
    const char* face;
};

constexpr FontSpec kFonts[] = {{8, "Small Fonts"}, {10, "Small Fonts"}, {-8, "MS Sans Serif"}};

// A one-pixel checkerboard, 8 × 8; each row uses the first 8 bits of its word.
constexpr WORD kCheckerboard[8] = {0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555};

}  // namespace

int DrawingPool::RichColourFrom(const std::function<int(int index)>& deviceCaps) {
    const bool palette = (deviceCaps(RASTERCAPS) & RC_PALETTE) != 0;
    const int colours = deviceCaps(NUMCOLORS);
    if (palette && colours <= 256) return 0;
    return deviceCaps(BITSPIXEL) > 1 ? 1 : 0;
}

HGDIOBJ DrawingPool::HandleAt(const GrowArray& array, int i) {
    HGDIOBJ handle = nullptr;
    if (const std::uint32_t* words = array.Element(i)) std::memcpy(&handle, words, sizeof handle);
    return handle;
}

void DrawingPool::Add(GrowArray& array, HGDIOBJ object) {
    std::uint32_t words[kHandleWords] = {};
    std::memcpy(words, &object, sizeof object);
    // An object the array can't hold would be deleted by no one.
    if (array.Append(words, 1) == nullptr && object != nullptr) ::DeleteObject(object);
}

DrawingPool::DrawingPool()
    : pens(kHandleWords, true), extraObjects(kHandleWords, true), brushes(kHandleWords, true),
      fonts(kHandleWords, true) {
    HBITMAP checkerboard = ::CreateBitmap(8, 8, 1, 1, kCheckerboard);

    HDC screen = ::CreateCompatibleDC(nullptr);
    richColour = screen != nullptr ? RichColourFrom([screen](int index) { return ::GetDeviceCaps(screen, index); }) : 0;

    Add(brushes, ::CreateSolidBrush(RGB(255, 255, 224)));
    Add(brushes, ::CreateSolidBrush(RGB(0, 255, 255)));
    Add(brushes, ::CreateSolidBrush(RGB(255, 255, 128)));
    Add(brushes, ::CreateSolidBrush(RGB(192, 192, 0)));
    // Zero bits in the text colour, one bits in the background colour.
    Add(brushes, checkerboard != nullptr ? ::CreatePatternBrush(checkerboard) : nullptr);
    Add(brushes, ::CreateSolidBrush(RGB(255, 0, 0)));
    Add(brushes, ::CreateSolidBrush(RGB(0, 255, 255)));
    Add(brushes, ::CreateSolidBrush(RGB(63, 63, 63)));

    lightGrey = RGB(192, 192, 192);
    shade = richColour == 1 ? 63 : 128;
    shadeColour = RGB(shade, shade, shade);

    Add(brushes, ::CreateHatchBrush(HS_FDIAGONAL, shadeColour));
    Add(brushes, ::CreateSolidBrush(::GetSysColor(COLOR_BTNFACE)));
    Add(brushes, ::CreateSolidBrush(::GetSysColor(COLOR_BTNSHADOW)));

    for (const PenSpec& pen : kPens) {
        const COLORREF colour = pen.systemColour >= 0 ? ::GetSysColor(pen.systemColour) : pen.colour;
        Add(pens, ::CreatePen(pen.style, 0, colour));
    }

    for (const FontSpec& font : kFonts) {
        Add(fonts, ::CreateFontA(font.height, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, ANSI_CHARSET,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                 font.face));
    }

    extraCount = extraObjects.Count();
    penCount = pens.Count();
    brushCount = brushes.Count();
    fontCount = fonts.Count();

    // The pattern brush keeps its own copy of the pattern.
    if (screen != nullptr) ::DeleteDC(screen);
    if (checkerboard != nullptr) ::DeleteObject(checkerboard);
}

DrawingPool::~DrawingPool() {
    for (GrowArray* array : {&pens, &brushes, &extraObjects, &fonts}) {
        for (int i = 0; i < array->Count(); ++i) {
            if (HGDIOBJ object = HandleAt(*array, i)) ::DeleteObject(object);
        }
    }
    // The arrays release their storage as members, in the reverse of their order.
}

}  // namespace tavisto::ui
