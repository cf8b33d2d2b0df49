// What must be added to a box's CSS size on one axis to get its outer (margin-box) size: both
// margins, plus both borders and paddings under content-box sizing (a border-box size already
// holds them). Flex items and grid items size themselves with it.
#pragma once

#include "render_box.h"

namespace zendra {

inline bool IsBorderBox(const TZendraRenderBox &box) {
    return box.Element && box.Css().BoxSizing == 1;
}

inline float HorizontalAllowance(const TZendraRenderBox &box) {
    return box.Margins().Width() + (IsBorderBox(box) ? 0 : box.Paddings().Width() + box.Borders().Width());
}

inline float VerticalAllowance(const TZendraRenderBox &box) {
    return box.Margins().Height() + (IsBorderBox(box) ? 0 : box.Paddings().Height() + box.Borders().Height());
}

} // namespace zendra
