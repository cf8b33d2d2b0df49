// Where a laid-out page put its elements: the border box of every element with an id, in CSS px
// and document coordinates, written as one JSON object {"id": [x, y, width, height], ...}.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "zendra_document.h"

namespace zendra {

using TZendraPageBoxes = std::vector<std::pair<std::string, TZendraPosition>>;

// The first element of each id in document order with its border box; an element without a box
// has an empty one at (0, 0).
TZendraPageBoxes PageBoxes(const TZendraDocument &document);

// PageBoxes as JSON, the numbers rounded to two decimals.
std::string PageBoxesJson(const TZendraDocument &document);

} // namespace zendra
