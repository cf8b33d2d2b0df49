// The physical range the page tests allocate in: any address from the lowest to the highest,
// with no skip between blocks.
#pragma once

#include "ntddk.h"

inline const PHYSICAL_ADDRESS kLow{}, kSkip{};
inline const PHYSICAL_ADDRESS kHigh = [] {
    PHYSICAL_ADDRESS a;
    a.QuadPart = -1;
    return a;
}();
