// A sheet of every primitive written as build/tests/canvas-sheet.png, for a person to look at.
#include "canvas_test_support.h"

#include <filesystem>

namespace zendra::test {
namespace {

// Draws gradients, shapes, lines, a path, an opacity group and text into one captured picture and
// saves it as a PNG. The checks only show that the file was written and is over 1,000 bytes;
// whether it looks right is left to the viewer. The order is fixed: the capture begins before the
// first drawing call, and the picture is saved before the capture ends.
TEST(CanvasSheet, EveryPrimitiveOnOnePicture) {
    TZendraCairoCanvas canvas;
    TZendraFontDescription d;
    d.Family = "DejaVu Sans";
    d.Size = 18;
    TZendraFontMetrics m;
    TZendraFontHandle font = canvas.CreateFont(d, m);
    TZendraLinearGradientLayer linear;
    // Gradient points are given on the canvas, not relative to the box: 10 to 110 spans the box
    // drawn at x 10 with width 100.
    linear.StartPoint.X = 10, linear.EndPoint.X = 110;
    linear.Points = {{0, kRed}, {1, kBlue}};
    TZendraRadialGradientLayer radial;
    radial.Center.X = 180, radial.Center.Y = 40, radial.RadiusX = 50, radial.RadiusY = 30;
    radial.Points = {{0, kGreen}, {1, kBlue}};
    TZendraConicGradientLayer conic;
    conic.Center.X = 290, conic.Center.Y = 40;
    conic.Points = {{0, kRed}, {0.5f, kGreen}, {1, kBlue}};
    canvas.BeginCapture(360, 200, TZendraWebColor::White());
    canvas.FillLinearGradient(10, 10, 100, 60, TZendraBorderRadii::Uniform(12), linear);
    canvas.FillRadialGradient(130, 10, 100, 60, {}, radial);
    canvas.FillConicGradient(250, 10, 80, 60, TZendraBorderRadii::Uniform(30), conic);
    canvas.FillEllipse(10, 80, 60, 40, kRed);
    canvas.DrawEllipse(80, 80, 60, 40, kBlue, 3);
    canvas.DrawRect(150, 80, 60, 40, kGreen, 2);
    canvas.DrawLine(220, 85, 340, 85, kBlue, 2, 2);
    canvas.DrawLine(220, 100, 340, 100, kBlue, 2, 3);
    const float zigzag[] = {220, 115, 250, 125, 280, 112, 340, 125};
    canvas.DrawPolyline(zigzag, 7, kRed, 3);
    canvas.BeginPath();
    canvas.MoveTo(10, 130);
    canvas.CubicTo(40, 120, 60, 190, 100, 150);
    canvas.LineTo(10, 190);
    canvas.ClosePath();
    canvas.FillAndStrokePath(TZendraWebColor::Init(255, 200, 0, 255), kBlue, 2, false);
    // The two squares overlap from (140, 150) to (170, 180). Inside the group red fully covers
    // blue there, so no purple should appear.
    canvas.BeginOpacity(0.5f);
    canvas.FillRect(120, 130, 50, 50, kBlue);
    canvas.FillRect(140, 150, 50, 50, kRed);
    canvas.EndOpacity();
    canvas.DrawTextBaseline("Zendra \xC3\xA9\xC3\xA8", font, m, TZendraWebColor::Black(), 200, 160);
    canvas.StrokeText("Outline", font, m, kRed, 1, 200, 190);
    std::string path = TV_BINARY_DIR "/tests/canvas-sheet.png";
    EXPECT_TRUE(canvas.SaveAsPngFile(path));
    canvas.EndCapture();
    // A minimum size catches a file that was created but left empty or nearly so.
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
}

} // namespace
} // namespace zendra::test
