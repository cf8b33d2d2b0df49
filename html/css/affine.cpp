/*
 * Builds, combines, applies and inverts affine matrices. Each builder overwrites its whole output,
 * so transforms accumulate only through AffineMultiply, as the rotation about a point shows.
 * Products and sums are formed in double and narrowed to float when stored.
 */
#include "affine.h"

#include <cmath>

namespace zendra {

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

float Radians(float degrees) {
    return static_cast<float>(degrees * kRadiansPerDegree);
}

} // namespace

void AffineIdentity(TZendraMatrix &m) {
    m = TZendraMatrix{};
}

void AffineTranslate(TZendraMatrix &m, float tx, float ty) {
    m = {1, 0, 0, 1, tx, ty};
}

void AffineScale(TZendraMatrix &m, float sx, float sy) {
    m = {sx, 0, 0, sy, 0, 0};
}

void AffineRotate(TZendraMatrix &m, float degrees) {
    float t = Radians(degrees);
    float c = std::cos(t), s = std::sin(t);
    m = {c, s, -s, c, 0, 0};
}

void AffineRotateAround(TZendraMatrix &m, float degrees, float cx, float cy) {
    TZendraMatrix to, rotate, back, partial;
    AffineTranslate(to, cx, cy);
    AffineRotate(rotate, degrees);
    AffineTranslate(back, -cx, -cy);
    // Read right to left: the centre moves to the origin, the rotation applies, and the centre
    // moves back. For 90 degrees about (10, 0), the point (11, 0) goes to (1, 0), (0, 1) and then
    // (10, 1). The separate partial is needed because AffineMultiply cannot write over its own
    // input.
    AffineMultiply(to, partial, rotate);
    AffineMultiply(partial, m, back);
}

void AffineSkew(TZendraMatrix &m, float ax, float ay) {
    // The x angle lands in C, which scales y: an ax of 45 degrees moves (0, 10) to about (10, 10).
    m = {1, std::tan(Radians(ay)), std::tan(Radians(ax)), 1, 0, 0};
}

void AffineMultiply(const TZendraMatrix &m, TZendraMatrix &out, const TZendraMatrix &n) {
    out.A = static_cast<float>(double(m.A) * n.A + double(m.C) * n.B);
    out.B = static_cast<float>(double(m.B) * n.A + double(m.D) * n.B);
    out.C = static_cast<float>(double(m.A) * n.C + double(m.C) * n.D);
    out.D = static_cast<float>(double(m.B) * n.C + double(m.D) * n.D);
    out.E = static_cast<float>(double(m.A) * n.E + double(m.C) * n.F + m.E);
    out.F = static_cast<float>(double(m.B) * n.E + double(m.D) * n.F + m.F);
}

void AffineTransformPoint(const TZendraMatrix &m, float x, float y, float &outX, float &outY) {
    outX = static_cast<float>(double(m.A) * x + double(m.C) * y + m.E);
    outY = static_cast<float>(double(m.B) * x + double(m.D) * y + m.F);
}

bool AffineInvert(const TZendraMatrix &m, TZendraMatrix &inverse) {
    float det = static_cast<float>(double(m.A) * m.D - double(m.C) * m.B);
    if (std::fabs(det) < 1e-9f)
        return false;
    double d = det;
    // The last two entries undo the translation through the inverted linear part. For a scale of 2
    // with E = 10, det is 4 and the inverse has A = 0.5 and E = -20 / 4 = -5, so 16 maps back to
    // 3.
    inverse = {static_cast<float>(m.D / d),
               static_cast<float>(-m.B / d),
               static_cast<float>(-m.C / d),
               static_cast<float>(m.A / d),
               static_cast<float>((double(m.C) * m.F - double(m.D) * m.E) / d),
               static_cast<float>((double(m.B) * m.E - double(m.A) * m.F) / d)};
    return true;
}

} // namespace zendra
