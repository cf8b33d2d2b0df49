// A pattern paint server resolved through its href chain, as the pattern cache keeps it.
#pragma once

#include <string>

#include "affine.h"
#include "zendra_xml.h"

namespace zendra {

struct TZendraSvgPatternInfo {
    std::string ImageUrl;                      // the href of the pattern's first image
    float X = 0, Y = 0, Width = 0, Height = 0; // the tile; a percentage reads as its fraction
    bool HasViewBox = false;
    float ViewBoxX = 0, ViewBoxY = 0, ViewBoxWidth = 0, ViewBoxHeight = 0;
    float ImageX = 0, ImageY = 0, ImageWidth = 0, ImageHeight = 0;
    bool UserSpace = false;          // patternUnits userSpaceOnUse
    bool ContentBoundingBox = false; // patternContentUnits objectBoundingBox
    const TDOMElement *ContentElement = nullptr;
    bool HasContent = false;
    bool HasTransform = false;
    TZendraMatrix Transform;

    bool IsValid() const { return Width > 0 && Height > 0 && (HasContent || !ImageUrl.empty()); }
};

} // namespace zendra
