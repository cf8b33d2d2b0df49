// Loading: the text prepared (DOCTYPE entities), parsed, sized and indexed; the current colour
// and the animation clock that every drawing starts from.
#include <cmath>

#include "svg_renderer_base.h"
#include "svg_source.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// A root width or height: empty and percentages count as absent (0).
float RootLength(const TDOMElement &root, std::string_view name) {
    // The string needs a name of its own because the trimmed view points into it.
    std::string attribute = root.GetAttribute(name);
    std::string_view text = SvgTrim(attribute);
    if (text.empty() || text.back() == '%')
        return 0;
    return ParseSvgLength(text);
}

} // namespace

// Fills the missing sizes in place, and the order of steps matters. Height 50 with a 200 by 100
// view box gives width 100; no size at all takes the view box's 200 by 100; width 80 alone gives
// 80 by 80; nothing gives 300 by 150. A missing view box size then copies the result.
void SvgDocumentSize(float &w, float &h, float &vw, float &vh) {
    if (w <= 0 && h > 0 && vw > 0 && vh > 0)
        w = vw * h / vh;
    if (h <= 0 && w > 0 && vw > 0 && vh > 0)
        h = vh * w / vw;
    if (w <= 0 && vw > 0)
        w = vw;
    if (h <= 0 && vh > 0)
        h = vh;
    if (w <= 0 && h > 0)
        w = h;
    if (h <= 0 && w > 0)
        h = w;
    if (w <= 0)
        w = 300;
    if (h <= 0)
        h = 150;
    if (vw <= 0)
        vw = w;
    if (vh <= 0)
        vh = h;
}

bool TZendraSvgRendererBase::LoadSvgText(std::string_view text, float &width, float &height) {
    width = height = 0;
    if (text.empty())
        return false;
    // Empty text returns before this point and keeps the loaded drawing; text that fails to parse
    // has already cleared it.
    Clear();
    std::unique_ptr<TXMLDocument> document = ParseXmlDocument(PrepareSvgSource(text));
    if (!document || !document->DocumentElement)
        return false;
    Document = std::move(document);
    RootElement = Document->DocumentElement.get();
    const TDOMElement &root = *RootElement;
    ParseViewBox(root.GetAttribute("viewBox"), ViewBoxX, ViewBoxY, ViewBoxWidth, ViewBoxHeight);
    float w = RootLength(root, "width"), h = RootLength(root, "height");
    // Must be read before SvgDocumentSize fills in the missing lengths.
    ExplicitSize = w > 0 && h > 0;
    std::string overflow = root.GetAttribute("overflow");
    OverflowVisible = AsciiLowerCase(SvgTrim(overflow)) != "hidden";
    SvgDocumentSize(w, h, ViewBoxWidth, ViewBoxHeight);
    Language = "en";
    IndexElements(root);
    PrepareAnimations();
    // BaseState is replaced here, so a current colour has to be set after loading.
    BaseState = SvgInitialState();
    ParseSvgStyleProperty(root, RootState, BaseState);
    width = w;
    height = h;
    return true;
}

bool TZendraSvgRendererBase::LoadSvgBuffer(const void *buffer, int32_t length, float &width, float &height) {
    width = height = 0;
    if (!buffer || length <= 0)
        return false;
    return LoadSvgText(std::string_view(static_cast<const char *>(buffer), size_t(length)), width, height);
}

float TZendraSvgRendererBase::GetAspectRatio() const {
    return ViewBoxHeight > 0 ? ViewBoxWidth / ViewBoxHeight : 0;
}

void TZendraSvgRendererBase::SetCurrentColor(const TZendraWebColor &color) {
    if (BaseState.CurrentColor.Equals(color))
        return;
    BaseState.CurrentColor = color;
    // RootState was derived from BaseState and has to be rebuilt for the new colour to reach the
    // drawing.
    if (RootElement)
        ParseSvgStyleProperty(*RootElement, RootState, BaseState);
}

void TZendraSvgRendererBase::SetAnimationTime(double seconds) {
    // NaN would pass both range comparisons, so it is tested by name.
    if (std::isnan(seconds) || seconds < 0)
        seconds = 0;
    if (seconds > kSvgLatestAnimationTime)
        seconds = kSvgLatestAnimationTime;
    if (seconds == AnimationTime)
        return;
    AnimationTime = seconds;
    AnimationDirty = true;
}

void TZendraSvgRendererBase::RenderDocument() {
    if (!RootElement)
        return;
    ApplyAnimations();
    // The budget is refilled for each drawing; otherwise repeated rendering would use it up.
    ElementBudget = kSvgElementBudget;
    ViewportWidth = ViewBoxWidth;
    ViewportHeight = ViewBoxHeight;
    DrawChildren(*RootElement, RootState);
}

} // namespace zendra
