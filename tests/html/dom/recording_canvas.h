// A canvas that draws nothing and records the drawing calls of form controls as text lines, and
// a test host that offers it as the native canvas. Text measures as the test host measures it:
// 0.5 x the font size per byte, fonts being the test host's handles.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "test_container.h"
#include "zendra_canvas.h"
#include "zendra_element.h"

namespace zendra::test {

// Lines land in Calls in the order the calls arrive, so comparing the whole list also checks the
// drawing order. Several methods leave arguments out of their line, and a test cannot notice a
// change in those.
class TRecordingCanvas : public TZendraCanvas {
public:
    std::vector<std::string> Calls;
    // Not owned, and it must outlive the canvas's use of it. While it is null all text measures 0.
    TTestContainer *Host = nullptr; // measures text

    // Numbers and colours are formatted by the host's own functions, so that lines from the canvas
    // and from the host read alike.
    static std::string Num(float v) { return TTestContainer::Num(v); }
    static std::string Color(const TZendraWebColor &c) { return TTestContainer::Color(c); }
    void Add(std::string line) { Calls.push_back(std::move(line)); }

    // The handle is cast back to the pointer form that the host's CreateFont returned. Five bytes
    // in a font of size 16 measure 5 x 16 x 0.5 = 40, and a handle the host does not know measures
    // 0.
    float MeasureText(std::string_view text, TZendraFontHandle font) override {
        return Host ? Host->TextWidth(text, reinterpret_cast<void *>(font)) : 0;
    }
    // Of the radii only the horizontal one at the top left is recorded, so boxes that differ in
    // another corner give the same line.
    void FillBox(float x, float y, float w, float h, const TZendraBorderRadii &r, const TZendraWebColor &c) override {
        Add("box " + Num(x) + "," + Num(y) + "," + Num(w) + "," + Num(h) + " r" + Num(r.TopLeftX) + " " + Color(c));
    }
    void FillRect(float x, float y, float w, float h, const TZendraWebColor &c) override {
        Add("rect " + Num(x) + "," + Num(y) + "," + Num(w) + "," + Num(h) + " " + Color(c));
    }
    void FillEllipse(float x, float y, float w, float h, const TZendraWebColor &c) override {
        Add("ellipse " + Num(x) + "," + Num(y) + "," + Num(w) + "," + Num(h) + " " + Color(c));
    }
    // The count argument is the index of the last float, not a number of points, hence the
    // inclusive loop. With the floats 1, 2, 3, 4 and a last index of 3 the line starts "polyline
    // 1,2 3,4": even indexes get a blank before them, odd ones a comma.
    void DrawPolyline(const float *p, int32_t last, const TZendraWebColor &c, float width) override {
        std::string line = "polyline";
        for (int32_t i = 0; i <= last; ++i) {
            line += i % 2 ? ',' : ' ';
            line += Num(p[i]);
        }
        Add(line + " w" + Num(width) + " " + Color(c));
    }
    // The font handle is left out of the line, so a test that cares about the font has to check it
    // in another way.
    void DrawText(std::string_view text, TZendraFontHandle, const TZendraWebColor &c, float x, float y, float w,
                  float h) override {
        Add("text '" + std::string(text) + "' " + Num(x) + "," + Num(y) + "," + Num(w) + "," + Num(h) + " " + Color(c));
    }
    void DrawLine(float x1, float y1, float x2, float y2, const TZendraWebColor &c, float w, uint8_t) override {
        Add("line " + Num(x1) + "," + Num(y1) + "-" + Num(x2) + "," + Num(y2) + " w" + Num(w) + " " + Color(c));
    }
    // Saves and restores are only logged. Nothing here checks that they balance, so the expected
    // list of a test has to show both.
    void SaveState() override { Add("save"); }
    void RestoreState() override { Add("restore"); }
    // The radii are dropped, so a rounded clip and a square one read the same.
    void PushClipBox(const TZendraPosition &r, const TZendraBorderRadii &) override {
        Add("clip " + TTestContainer::Rect(r));
    }
    void BeginPath() override { Add("path"); }
    void MoveTo(float x, float y) override { Add("move " + Num(x) + "," + Num(y)); }
    void LineTo(float x, float y) override { Add("lineto " + Num(x) + "," + Num(y)); }
    // Just the end point is recorded. The two control points are skipped, and a change in the
    // curve's shape alone goes unnoticed.
    void CubicTo(float, float, float, float, float x, float y) override { Add("cubic " + Num(x) + "," + Num(y)); }
    void ClosePath() override { Add("close"); }
    void FillPath(const TZendraWebColor &c, bool) override { Add("fillpath " + Color(c)); }
    void ClipToPath(bool) override { Add("clippath"); }

    // Not used by controls.
    void DeleteFont(TZendraFontHandle) override {}
    void BeginPaint(TZendraDeviceContext) override {}
    void EndPaint() override {}
    void FillLinearGradient(float, float, float, float, const TZendraBorderRadii &,
                            const TZendraLinearGradientLayer &) override {}
    void FillRadialGradient(float, float, float, float, const TZendraBorderRadii &,
                            const TZendraRadialGradientLayer &) override {}
    void FillConicGradient(float, float, float, float, const TZendraBorderRadii &,
                           const TZendraConicGradientLayer &) override {}
    void DrawBorders(const TZendraBorders &, const TZendraPosition &, bool) override {}
    // Handle 0 is one that the test host's FontOf treats as no font, so text measured with it has
    // width 0. Fonts for measuring must come from the host's CreateFont instead.
    TZendraFontHandle CreateFont(const TZendraFontDescription &, TZendraFontMetrics &metrics) override {
        metrics = {};
        return 0;
    }
    // An inch has 72 points and 96 pixels, so 12 points give 16 pixels.
    float PointsToPixels(float points) override { return points * 96 / 72; }
    TZendraImageHandle LoadImageFile(const std::string &) override { return 0; }
    TZendraImageHandle CreateImage(int32_t, int32_t, const uint8_t *, int32_t) override { return 0; }
    void FreeImage(TZendraImageHandle) override {}
    // Both sizes are written even though there is no image, so the caller never reads unset
    // values.
    void GetImageSize(TZendraImageHandle, float &width, float &height) override { width = height = 0; }
    // This call does leave a line, starting with the numeric image handle.
    void DrawImage(TZendraImageHandle image, float x, float y, float w, float h) override {
        Add("image " + std::to_string(image) + " " + Num(x) + "," + Num(y) + "," + Num(w) + "," + Num(h));
    }
    void BeginCapture(int32_t, int32_t, const TZendraWebColor &) override {}
    void EndCapture() override {}
    void DrawEllipse(float, float, float, float, const TZendraWebColor &, float) override {}
    void DrawRect(float, float, float, float, const TZendraWebColor &, float) override {}
};

// The test host as the view's own host, with the recording canvas as its native canvas.
class TNativeTestContainer : public TTestContainer {
public:
    // Held by value, so the pointer that GetNativeCanvas hands out is valid exactly as long as
    // this host.
    TRecordingCanvas Canvas;
    // Read afresh at every query, so a test can switch the caret off between two draws.
    bool CaretVisible = true;
    std::vector<std::string> ClickLog; // the id (or tag) of every element a click was reported for

    // Ties the canvas to this very object. A copied or moved host would carry a canvas that still
    // measures with the old one.
    TNativeTestContainer() { Canvas.Host = this; }
    TZendraCanvas *GetNativeCanvas() override { return &Canvas; }
    bool GetCaretVisible() override { return CaretVisible; }
    // The tag name is the fallback for an element without an id. The result is the same false that
    // the base host gives, so logging does not change the answer.
    bool OnElementClick(TZendraElement &element) override {
        ClickLog.push_back(element.GetAttribute("id", element.GetTagName()));
        return false;
    }
};

} // namespace zendra::test
