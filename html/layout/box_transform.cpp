// A box's CSS transform as one affine matrix about its transform-origin, the test for matrices
// that cannot be painted or inverted, and the mapping of a point back into the box.
#include <cmath>

#include "render_box.h"

namespace zendra {

bool TZendraRenderBox::ComputeTransform(float originX, float originY, TZendraMatrix &matrix) const {
    if (!Element || Element->Css().TransformOps.empty())
        return false;
    const TZendraCssProperties &css = Element->Css();
    const float bw = Width + Paddings().Width() + Borders().Width();
    const float bh = Height + Paddings().Height() + Borders().Height();
    // X and Y are the content box's corner; stepping back over padding and border reaches the
    // border box, whose size also resolves the percentages.
    const float ox = X + originX - Paddings().Left - Borders().Left + LengthToPixels(css.TransformOriginX, bw);
    const float oy = Y + originY - Paddings().Top - Borders().Top + LengthToPixels(css.TransformOriginY, bh);
    TZendraMatrix m;
    for (const TZendraTransformOp &op : css.TransformOps) {
        TZendraMatrix t;
        switch (op.Kind) {
        case tokTranslate:
            AffineTranslate(t, LengthToPixels(op.TranslateX, bw), LengthToPixels(op.TranslateY, bh));
            break;
        case tokScale:
            AffineScale(t, op.Values[0], op.Values[1]);
            break;
        case tokRotate:
            AffineRotate(t, op.Values[0]);
            break;
        case tokSkew:
            AffineSkew(t, op.Values[0], op.Values[1]);
            break;
        case tokMatrix:
            t = {op.Values[0], op.Values[1], op.Values[2], op.Values[3], op.Values[4], op.Values[5]};
            break;
        default:
            // An operation of another kind adds nothing to the product, and the rest of the list
            // still applies.
            continue;
        }
        TZendraMatrix product;
        AffineMultiply(m, product, t);
        m = product;
    }
    TZendraMatrix to, from, half;
    AffineTranslate(to, ox, oy);
    AffineTranslate(from, -ox, -oy);
    // The product is to * m * from: a point is first moved so that the transform origin lies at
    // zero, then transformed, then moved back.
    AffineMultiply(to, half, m);
    AffineMultiply(half, matrix, from);
    return true;
}

bool IsDegenerateMatrix(const TZendraMatrix &m) {
    for (float v : {m.A, m.B, m.C, m.D, m.E, m.F})
        if (std::isnan(v) || std::fabs(v) > 10000000.0f)
            return true;
    // The determinant is judged against the size of the entries, so a uniformly tiny scale still
    // counts as invertible: scale(0.001) has determinant 1e-6 against a bound of 2e-15. scale(1,
    // 0) has determinant 0 and is degenerate, and so is the all-zero matrix, because the
    // comparison includes equality.
    const double det = double(m.A) * m.D - double(m.B) * m.C;
    const double scale = double(m.A) * m.A + double(m.B) * m.B + double(m.C) * m.C + double(m.D) * m.D;
    return std::fabs(det) <= 1e-9 * scale;
}

bool TZendraRenderBox::HasDegenerateTransform() const {
    TZendraMatrix m;
    return ComputeTransform(0, 0, m) && IsDegenerateMatrix(m);
}

void TZendraRenderBox::InverseMapPoint(float &x, float &y) const {
    TZendraMatrix m, inverse;
    if (!ComputeTransform(0, 0, m))
        return;
    // Without a transform the point stays as it was; with a matrix that has no inverse it goes far
    // outside ordinary layout coordinates.
    if (!AffineInvert(m, inverse)) {
        x = y = -1e20f;
        return;
    }
    float mx, my;
    AffineTransformPoint(inverse, x, y, mx, my);
    x = mx;
    y = my;
}

} // namespace zendra
