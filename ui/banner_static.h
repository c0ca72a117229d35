// The welcome line across the top of the main dialog, painted by itself.
#pragma once

#include "mfc.h"

namespace tavisto::ui {

class BannerStatic : public CStatic {
public:
    BannerStatic() = default;

    // While 0 the banner paints nothing at all, not even its background.
    int textEnabled = 0;

    void OnPaint();

    DECLARE_MESSAGE_MAP()
};

}  // namespace tavisto::ui
