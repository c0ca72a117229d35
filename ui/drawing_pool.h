// A pool of ready-made drawing objects (11 brushes, 26 pens, 3 fonts) that
// start-up creates and exit deletes. Nothing draws with them.
#pragma once

#include <cstdint>
#include <functional>

#include "grow_array.h"
#include "mfc.h"  // the Win32 types, through the class layer

namespace tavisto::ui {

class DrawingPool {
public:
    DrawingPool();
    // Deletes every object the pool holds, each once.
    ~DrawingPool();
    DrawingPool(const DrawingPool&) = delete;
    DrawingPool& operator=(const DrawingPool&) = delete;

    int extraCount = 0;
    int penCount = 0;
    int brushCount = 0;
    int fontCount = 0;
    // 1 when the screen shows more than two colours without a palette of at most 256.
    int richColour = 0;
    std::uint8_t shade = 0;
    COLORREF shadeColour = 0;
    COLORREF lightGrey = 0;
    // Handles in creation order, one element each.
    GrowArray pens;
    GrowArray extraObjects;  // nothing fills it
    GrowArray brushes;
    GrowArray fonts;

    // The handle at index i of one of the arrays, or none.
    static HGDIOBJ HandleAt(const GrowArray& array, int i);

    // richColour from a device's capabilities, asked in this order: the palette
    // bit, the number of colours and, only without a small palette, the bits per pixel.
    static int RichColourFrom(const std::function<int(int index)>& deviceCaps);

private:
    void Add(GrowArray& array, HGDIOBJ object);
};

}  // namespace tavisto::ui
