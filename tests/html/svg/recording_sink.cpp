/*
 * Turns the renderer's drawing calls into lines of text kept in Lines. A drawing override first
 * asks Skip, which counts the call and says whether to stop there; otherwise it builds a line,
 * mostly through Numbers and FormatNumber, and hands it to Add. Save, restore, transform and group
 * lines also need RecordState. Load has to run before Render or StateOf, as both work on the
 * document it attached. Render empties Lines first but leaves Calls and Fills alone, so the
 * counters run on over several renders.
 */
#include "recording_sink.h"

#include <cmath>
#include <cstdio>

#include "zendra_xml.h"

namespace zendra::svgtest {

// Rounds to four decimals first, then prints and trims: 2.5 goes through "2.5000" to "2.5", and
// 0.00004 rounds to 0 and prints "0".
std::string FormatNumber(float value) {
    if (std::isnan(value))
        return "nan";
    // The largest float has 39 digits before the point, so with a sign, the point and four
    // decimals it still fits.
    char text[64];
    double rounded = std::nearbyint(double(value) * 10000) / 10000;
    if (rounded == 0)
        rounded = 0; // no "-0"
    std::snprintf(text, sizeof text, "%.4f", rounded);
    std::string out = text;
    // The point stops this loop, so zeros of the whole part survive: "100.0000" becomes "100." and
    // then "100". Infinity prints without zeros or a point and passes unchanged.
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    return out;
}

namespace {

// Alpha follows as a decimal number after a slash when the colour is not opaque: "#ff0000" but
// "#ff0000/128".
std::string Color(const TZendraWebColor &c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.R, c.G, c.B);
    std::string out = text;
    if (c.A != 255) {
        out += '/';
        out += std::to_string(c.A);
    }
    return out;
}

std::string Url(const std::string &server) {
    std::string out("url(");
    out += server;
    out += ')';
    return out;
}

// head, then each number after a space.
std::string Numbers(std::string_view head, std::initializer_list<float> values) {
    std::string out(head);
    for (float v : values) {
        out += ' ';
        out += FormatNumber(v);
    }
    return out;
}

} // namespace

bool TRecordingSink::Load(std::string_view text) {
    // LoadSvgText needs somewhere to put the size; it is not used here.
    float width = 0, height = 0;
    if (!LoadSvgText(text, width, height))
        return false;
    // The cases are written for a 100 x 100 viewport unless the root says otherwise.
    if (RootElement->GetAttribute("viewBox").empty() && RootElement->GetAttribute("width").empty() &&
        RootElement->GetAttribute("height").empty())
        ViewBoxWidth = ViewBoxHeight = 100;
    return true;
}

std::string TRecordingSink::Render() {
    Lines.clear();
    RenderDocument();
    return Trace();
}

// Walks up from the element and inserts at the front, so styles apply from the root down and inner
// ones win. When the id is not found the chain is empty and the base state comes back.
TZendraSvgState TRecordingSink::StateOf(const std::string &id) {
    std::vector<const TDOMElement *> chain;
    for (const TDOMNode *node = FindElement(id); node && node->NodeType == TDOMNode::ntElement; node = node->ParentNode)
        chain.insert(chain.begin(), static_cast<const TDOMElement *>(node));
    TZendraSvgState state = BaseState;
    for (const TDOMElement *element : chain) {
        // ParseSvgStyleProperty changes state in place, so the parent's values are copied before
        // the call.
        TZendraSvgState parent = state;
        ParseSvgStyleProperty(*element, state, parent);
    }
    return state;
}

std::string TRecordingSink::Trace() const {
    std::string out;
    for (const std::string &line : Lines)
        out += (out.empty() ? "" : "; ") + line;
    return out;
}

bool TRecordingSink::Skip() {
    ++Calls;
    return !Record;
}

void TRecordingSink::Add(std::string line) {
    Lines.push_back(std::move(line));
}

void TRecordingSink::MoveTo(float x, float y) {
    if (Skip())
        return;
    Add(Numbers("M", {x, y}));
}

void TRecordingSink::LineTo(float x, float y) {
    if (Skip())
        return;
    Add(Numbers("L", {x, y}));
}

void TRecordingSink::CubicTo(float x1, float y1, float x2, float y2, float x, float y) {
    if (Skip())
        return;
    Add(Numbers("C", {x1, y1, x2, y2, x, y}));
}

void TRecordingSink::ClosePath() {
    if (Skip())
        return;
    Add("Z");
}

void TRecordingSink::SaveState() {
    if (Skip())
        return;
    if (RecordState)
        Add("save");
}

void TRecordingSink::RestoreState() {
    if (Skip())
        return;
    if (RecordState)
        Add("restore");
}

void TRecordingSink::ApplyTransform(const TZendraMatrix &m) {
    if (Skip())
        return;
    if (RecordState)
        Add(Numbers("transform", {m.A, m.B, m.C, m.D, m.E, m.F}));
}

// Counts in Fills before Skip, so paints are counted with Record off too. A path with both paints
// gives "fill #ff0000 stroke #0000ff 2"; a path with neither still leaves a line, "paint none".
void TRecordingSink::FillStrokePath(const TZendraSvgState &state) {
    ++Fills;
    if (Skip())
        return;
    std::string line;
    if (state.HasFill) {
        line += "fill ";
        line += state.FillServer.empty() ? Color(state.FillColor) : Url(state.FillServer);
    }
    if (state.HasStroke) {
        if (!line.empty())
            line += ' ';
        line += "stroke ";
        line += state.StrokeServer.empty() ? Color(state.StrokeColor) : Url(state.StrokeServer);
        // The empty head makes Numbers start with the space that parts the width from the paint.
        line += Numbers("", {state.StrokeWidth});
    }
    Add(line.empty() ? "paint none" : line);
}

void TRecordingSink::BeginGroup(float opacity) {
    if (Skip())
        return;
    if (RecordState)
        Add(Numbers("group", {opacity}));
}

void TRecordingSink::EndGroup() {
    if (Skip())
        return;
    if (RecordState)
        Add("end group");
}

void TRecordingSink::ClipToPath(bool evenOdd) {
    if (Skip())
        return;
    Add(evenOdd ? "clip evenodd" : "clip");
}

void TRecordingSink::BeginMask(const std::string &url, float x, float y, float width, float height) {
    if (Skip())
        return;
    Add(Numbers(std::string("mask ").append(url), {x, y, width, height}));
}

void TRecordingSink::EndMask() {
    if (Skip())
        return;
    Add("end mask");
}

void TRecordingSink::DrawText(std::string_view text, float x, float y, const TZendraSvgState &state) {
    if (Skip())
        return;
    Add(Numbers(std::string("text '").append(text).append(1, '\''), {x, y}));
}

// The font in state has no effect, so text positions in the traces can be worked out by hand:
// "abc" is 30 wide. Measuring does not go through Skip and is not in Calls.
float TRecordingSink::MeasureText(std::string_view text, const TZendraSvgState &state) {
    return 10.0f * static_cast<float>(text.size());
}

void TRecordingSink::DrawImage(const std::string &url, float x, float y, float width, float height) {
    if (Skip())
        return;
    Add(Numbers(std::string("image ").append(url), {x, y, width, height}));
}

} // namespace zendra::svgtest
