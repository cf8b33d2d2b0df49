/*
 * Checks the matrix builders, multiplication and inversion by mapping points and comparing within
 * 1e-5. The builders overwrite the whole matrix, so one variable can be reused from check to
 * check.
 */
#include "affine.h"

#include <gtest/gtest.h>

namespace zendra {
namespace {

void ExpectMaps(const TZendraMatrix &m, float x, float y, float ex, float ey, const char *name) {
    float ox, oy;
    AffineTransformPoint(m, x, y, ox, oy);
    EXPECT_NEAR(ox, ex, 1e-5) << name;
    EXPECT_NEAR(oy, ey, 1e-5) << name;
}

TEST(Affine, BuildsAndCombines) {
    TZendraMatrix m;
    AffineRotate(m, 90);
    ExpectMaps(m, 1, 0, 0, 1, "rotate 90 turns clockwise on screen");
    AffineRotateAround(m, 180, 10, 10);
    ExpectMaps(m, 0, 0, 20, 20, "rotate about (10, 10)");
    TZendraMatrix t, s, out;
    AffineTranslate(t, 5, 0);
    AffineScale(s, 2, 2);
    // The result is the middle argument. The scale takes (1, 1) to (2, 2), then the translation
    // gives (7, 2); the opposite order would give (12, 2).
    AffineMultiply(t, out, s);
    ExpectMaps(out, 1, 1, 7, 2, "the right factor applies first");
    AffineSkew(m, 45, 0);
    ExpectMaps(m, 0, 1, 1, 1, "skew x 45");
    AffineIdentity(m);
    ExpectMaps(m, 3, 4, 3, 4, "identity");
}

TEST(Affine, Inverts) {
    TZendraMatrix s, inverse;
    AffineScale(s, 2, 4);
    ASSERT_TRUE(AffineInvert(s, inverse));
    EXPECT_FLOAT_EQ(inverse.A, 0.5f);
    EXPECT_FLOAT_EQ(inverse.D, 0.25f);
    TZendraMatrix t;
    AffineTranslate(t, 3, -2);
    ASSERT_TRUE(AffineInvert(t, inverse));
    ExpectMaps(inverse, 3, -2, 0, 0, "translation undone");
    AffineScale(s, 0, 1);
    // A zero scale has no inverse; the nines show that a failed call leaves its output alone.
    TZendraMatrix untouched{9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(AffineInvert(s, untouched));
    EXPECT_EQ(untouched.A, 9);
}

} // namespace
} // namespace zendra
