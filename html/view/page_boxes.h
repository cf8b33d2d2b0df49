// Where a laid-out page put its elements: the border box of every element with an id, in CSS px
// and document coordinates, written as one JSON object {"id": [x, y, width, height], ...}.
#pragma once

#include <string>

#include "zendra_document.h"

namespace zendra {

// The first element of each id in document order; an element without a box has [0, 0, 0, 0].
// Numbers are rounded to two decimals.
std::string PageBoxesJson(const TZendraDocument &document);

} // namespace zendra
