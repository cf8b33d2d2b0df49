// A renderer whose sink writes every call as one line of text, so that tests compare drawings as
// traces: "M 10 20", "L 30 40", "C ...", "Z", "fill" and "stroke" as FillStrokePath paints them,
// and the state and group operations. Numbers print with up to 4 decimals, trailing zeros cut.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "svg_renderer_base.h"

namespace zendra::svgtest {

std::string FormatNumber(float value);

class TRecordingSink : public TZendraSvgRendererBase {
public:
    // Parses and attaches the document; the view box falls back to 100 x 100.
    bool Load(std::string_view text);
    // Renders and returns the trace, lines joined by "; ".
    std::string Render();
    std::string Trace() const;
    // The computed state of the element with the id, through its ancestors from the base state.
    TZendraSvgState StateOf(const std::string &id);

    void MoveTo(float x, float y) override;
    void LineTo(float x, float y) override;
    void CubicTo(float x1, float y1, float x2, float y2, float x, float y) override;
    void ClosePath() override;
    void SaveState() override;
    void RestoreState() override;
    void ApplyTransform(const TZendraMatrix &m) override;
    void FillStrokePath(const TZendraSvgState &state) override;
    void BeginGroup(float opacity) override;
    void EndGroup() override;
    void ClipToPath(bool evenOdd) override;
    void BeginMask(const std::string &url, float x, float y, float width, float height) override;
    void EndMask() override;
    void DrawText(std::string_view text, float x, float y, const TZendraSvgState &state) override;
    // Every character is 10 units wide (a byte count of the UTF-8 text).
    float MeasureText(std::string_view text, const TZendraSvgState &state) override;
    void DrawImage(const std::string &url, float x, float y, float width, float height) override;

    // Whether lines are kept at all (the hostile documents count calls only), and whether the
    // state, transform, clip, group and mask calls are among them.
    bool Record = true;
    bool RecordState = false;
    std::vector<std::string> Lines;
    // Counts of every call, kept also when not recorded.
    size_t Calls = 0;
    size_t Fills = 0;

private:
    // Counts the call; true when no line is to be kept.
    bool Skip();
    void Add(std::string line);
};

} // namespace zendra::svgtest
