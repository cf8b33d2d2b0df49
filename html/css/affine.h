// The two-dimensional affine matrix of CSS transforms, the canvas state and SVG: x' = A x + C y + E,
// y' = B x + D y + F. Angles in degrees; y points down, so a positive rotation turns clockwise on
// the screen. Every function is pure and writes only its output.
#pragma once

namespace zendra {

struct TZendraMatrix {
    float A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;
};

void AffineIdentity(TZendraMatrix &m);
void AffineTranslate(TZendraMatrix &m, float tx, float ty);
void AffineScale(TZendraMatrix &m, float sx, float sy);
void AffineRotate(TZendraMatrix &m, float degrees);
// Rotation about the point (cx, cy).
void AffineRotateAround(TZendraMatrix &m, float degrees, float cx, float cy);
void AffineSkew(TZendraMatrix &m, float ax, float ay);
// out = m x n: n applies first, then m. out must be neither m nor n.
void AffineMultiply(const TZendraMatrix &m, TZendraMatrix &out, const TZendraMatrix &n);
void AffineTransformPoint(const TZendraMatrix &m, float x, float y, float &outX, float &outY);
// False, leaving inverse untouched, for a matrix whose determinant is below 1e-9 in magnitude.
bool AffineInvert(const TZendraMatrix &m, TZendraMatrix &inverse);

} // namespace zendra
