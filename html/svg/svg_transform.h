// The SVG transform list: translate, scale, rotate, skewX, skewY and matrix, the function
// nearest the end of the text applying to the points first. Total: unknown functions and
// incomplete matrices are ignored.
#pragma once

#include <string_view>

#include "affine.h"

namespace zendra {

TZendraMatrix ParseSvgTransform(std::string_view text);
// Every value clamped to the number bound, an infinity or NaN becoming 0, so that later products
// stay finite.
void KeepMatrixFinite(TZendraMatrix &m);
// True when the matrix differs from the identity by more than 1e-4 in any of its six values.
bool IsNotIdentity(const TZendraMatrix &m);

} // namespace zendra
