// The SVG renderer's base: the loaded document and its index (ids, gradients, patterns, style
// rules), the style cascade into TZendraSvgState, and the element walk that draws through the
// abstract sink operations below, which a concrete renderer implements on its canvas. Single
// threaded: a renderer and its document belong to the thread that draws them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "affine.h"
#include "svg_anim_timeline.h"
#include "svg_animation.h"
#include "svg_gradient.h"
#include "svg_path_data.h"
#include "svg_path_sink.h"
#include "svg_pattern.h"
#include "svg_state.h"
#include "svg_style_sheet.h"
#include "zendra_xml.h"

namespace zendra {

// True for the properties the renderer reads from declarations (the cascade's, display, mask,
// overflow, the font shorthand, and the stop, flood and miter-limit values of base values).
bool IsSvgDeclaredProperty(std::string_view name);

// Guards of one drawing against runaway documents.
inline constexpr int kSvgElementBudget = 100000;
inline constexpr int kSvgMaxUseDepth = 10;
inline constexpr int kSvgMaxMarkerDepth = 4;
inline constexpr int kSvgMaxHrefLinks = 10;
inline constexpr int kSvgImageSearchBudget = 10000;
inline constexpr double kSvgLatestAnimationTime = 10000000;

// The size rules of a root: w and h from the view box's ratio, else the view box, else each
// other, else 300 x 150; a view box size left 0 takes the document size.
void SvgDocumentSize(float &w, float &h, float &vw, float &vh);

class TZendraSvgRendererBase : public TZendraSvgPathSink {
public:
    TZendraSvgRendererBase() = default;
    TZendraSvgRendererBase(const TZendraSvgRendererBase &) = delete;
    TZendraSvgRendererBase &operator=(const TZendraSvgRendererBase &) = delete;
    ~TZendraSvgRendererBase() override;

    // The drawing sink, after the path operations of TZendraSvgPathSink. The path operations
    // build one current path, which FillStrokePath and ClipToPath consume; SaveState and
    // RestoreState bracket transform and clip changes; groups and masks nest.
    virtual void SaveState() = 0;
    virtual void RestoreState() = 0;
    virtual void ApplyTransform(const TZendraMatrix &matrix) = 0;
    virtual void FillStrokePath(const TZendraSvgState &state) = 0;
    virtual void BeginGroup(float opacity) = 0;
    virtual void EndGroup() = 0;
    virtual void ClipToPath(bool evenOdd) = 0;
    virtual void BeginMask(const std::string &imageUrl, float x, float y, float width, float height) = 0;
    virtual void EndMask() = 0;
    virtual void DrawText(std::string_view text, float x, float y, const TZendraSvgState &state) {}
    virtual void DrawTextAt(std::string_view text, float x, float y, const TZendraSvgState &state) {
        DrawText(text, x, y, state);
    }
    // The advance width of the text in the state's font.
    virtual float MeasureText(std::string_view text, const TZendraSvgState &state) = 0;
    virtual void DrawImage(const std::string &url, float x, float y, float width, float height) {}
    virtual void ReleaseImages() {}
    // Lays out and draws one text element.
    virtual void DrawTextRun(const TDOMElement &element, const TZendraSvgState &state);
    // Back to empty: images released, caches, index and rules freed, the document dropped.
    virtual void Clear();

    // Loads a document (Clear first): DOCTYPE entities expanded, parsed, sized by the root's
    // width, height and view box (300 x 150 without any), indexed, animations prepared, the root
    // state computed from the initial state. False with 0 x 0 for an empty text (the previous
    // document stays) or a text without a document element.
    bool LoadSvgText(std::string_view text, float &width, float &height);
    // LoadSvgText of the bytes; false with 0 x 0 and nothing changed for no bytes.
    bool LoadSvgBuffer(const void *buffer, int32_t length, float &width, float &height);
    bool HasExplicitSize() const { return ExplicitSize; }
    // View box width over height; 0 without a height.
    float GetAspectRatio() const;
    // The colour currentColor resolves to; the root state follows it.
    void SetCurrentColor(const TZendraWebColor &color);
    // The animation clock in seconds, within 0 ... 1e7 (NaN is 0).
    void SetAnimationTime(double seconds);
    double GetAnimationTime() const { return AnimationTime; }
    bool HasAnimations() const { return AnimationSet != nullptr; }
    // A timeline of the document's animations for the caller; null without animations.
    std::unique_ptr<TZendraSvgAnimTimeline> CreateTimeline() const;
    // The animation bridge: the index walk registers animation elements (the parent is the
    // default target); loading prepares them; drawing applies them when the clock moved.
    void RegisterAnimation(const TDOMElement &animation, const TDOMElement &parent, uint8_t kind);
    void PrepareAnimations();
    void ApplyAnimations();
    void ClearAnimations();
    // An attribute's value before animation: declarations, then the attribute, inherited
    // properties from the parent, then the property's initial value.
    std::string GetAnimationBaseValue(const TDOMElement &element, const std::string &attributeName) const;
    // Draws the root's children with the root state, animated values applied first, with a fresh
    // element budget and the view box as the viewport of percentages.
    void RenderDocument();

    // Attributes and the cascade.
    std::string GetSvgAttribute(const TDOMElement &element, std::string_view name, std::string_view def) const;
    std::string GetSvgHref(const TDOMElement &element) const { return GetSvgAttribute(element, "href", ""); }
    void ParseSvgStyleProperty(const TDOMElement &element, TZendraSvgState &state, const TZendraSvgState &parent);
    // The sheet rules for the tag, its classes and its id, then the style attribute, joined with
    // ";" so that later ones win.
    std::string CollectElementDeclarations(const TDOMElement &element) const;
    // The same declarations parsed, of the sheet rules only those the renderer reads: each rule
    // is parsed once per document, so a large rule costs no more for every element it matches.
    void CollectDeclarations(const TDOMElement &element, TZendraSvgDeclarations &declarations);
    // The declared value of one property ("" when none), the last declaration winning.
    std::string FindDeclaration(const TDOMElement &element, std::string_view property) const;
    float ViewportDiagonal() const;
    bool GetElementTransform(const TDOMElement &element, TZendraMatrix &matrix) const;
    void ApplyElementTransform(const TDOMElement &element);
    void BeginOpacityGroup(const TZendraSvgState &state, bool &begun);
    const TDOMElement *FindElement(std::string_view id) const;

    // The document index.
    void IndexElements(const TDOMElement &element);
    void CollectDefsGradients(const TDOMElement &defs);
    void ParseStyleSheet(std::string_view text) {
        zendra::ParseStyleSheet(text, SheetRules);
        ParsedRules.clear();
    }

    // Gradients.
    void ParseGradient(const TDOMElement &element, bool radial);
    bool FindGradient(const std::string &id, TZendraSvgGradient *&gradient);
    // The gradient with what it inherits through href filled in; null without stops.
    TZendraSvgGradient *ResolveGradient(const std::string &id);

    // Clipping, masks and patterns.
    void ApplyClipPath(const TDOMElement &element);
    void ApplyMask(const TDOMElement &element, bool &masked);
    void EmitClipGeometry(const TDOMElement &element, const TZendraMatrix &matrix);
    void EllipseOutline(float cx, float cy, float rx, float ry);
    bool IsPatternReference(const std::string &id) const;
    bool GetPatternInfo(const std::string &id, TZendraSvgPatternInfo &info);
    const TDOMElement *FindPatternImage(const TDOMElement *element, int depth);

    // Shapes.
    void DrawRect(const TDOMElement &element, const TZendraSvgState &state);
    void DrawCircle(const TDOMElement &element, const TZendraSvgState &state);
    void DrawEllipse(const TDOMElement &element, const TZendraSvgState &state);
    void DrawLine(const TDOMElement &element, const TZendraSvgState &state);
    void DrawPolyline(const TDOMElement &element, const TZendraSvgState &state, bool closed);
    void DrawPath(const TDOMElement &element, const TZendraSvgState &state);

    // Text.
    static std::string GetTextContent(const TDOMElement &element);
    static std::string NormalizeSpaces(std::string_view text, bool preserve);
    std::string GetTextChunk(const TDOMNode &textNode, bool preserve) const;
    float MeasureTextRun(const TDOMElement &element, const TZendraSvgState &state);
    void AlignTextAnchor(const TDOMElement &element, const TZendraSvgState &state, float &x, float &y);
    void DrawTextChildren(const TDOMElement &element, const TZendraSvgState &state, float &x, float &y);
    void DrawPositionedText(const TDOMElement &tspan, const TZendraSvgState &state, const TZendraSingleArray &xList,
                            const TZendraSingleArray &yList, float dx, float dy, float &x, float &y);

    // The element walk.
    void DrawElement(const TDOMElement &element, const TZendraSvgState &state);
    void DrawChildren(const TDOMElement &element, const TZendraSvgState &parentState);
    void DrawUse(const TDOMElement &element, const TZendraSvgState &state);
    void DrawSwitch(const TDOMElement &element, const TZendraSvgState &state);
    void DrawNestedSvg(const TDOMElement &element, const TZendraSvgState &state);
    void DrawImageElement(const TDOMElement &element, const TZendraSvgState &state);
    void DrawMarkers(const TDOMElement &element, const TZendraSvgState &state, float startX, float startY, float endX,
                     float endY, float startAngle, float endAngle);
    void DrawMarker(const std::string &id, float x, float y, float angle, float strokeWidth,
                    const TZendraSvgState &state, bool isStart);
    bool MatchesLanguage(std::string_view list) const;

    std::unique_ptr<TXMLDocument> Document;
    const TDOMElement *RootElement = nullptr;
    TZendraSvgState RootState;
    float ViewBoxX = 0, ViewBoxY = 0, ViewBoxWidth = 0, ViewBoxHeight = 0;
    bool ExplicitSize = false;
    bool OverflowVisible = true;
    std::unordered_map<std::string, std::unique_ptr<TZendraSvgGradient>> Gradients;
    std::unordered_map<std::string, TZendraSvgPatternInfo> PatternCache;
    std::unordered_map<std::string, const TDOMElement *> ElementIndex;
    TZendraSvgSheetRules SheetRules;
    // Each sheet rule's declarations parsed, as CollectDeclarations fills it.
    std::unordered_map<std::string, TZendraSvgDeclarations> ParsedRules;
    // The declared properties of the element whose state was computed last, and that element.
    TZendraSvgDeclarations Declarations;
    const TDOMElement *DeclarationsOwner = nullptr;
    // Element visits left in this drawing for elements drawn through a use or a marker.
    int ElementBudget = kSvgElementBudget;
    int UseDepth = 0;
    int MarkerDepth = 0;
    bool GeometryEmitted = false;                // a clip or mask outline issued a MoveTo
    float ViewportWidth = 0, ViewportHeight = 0; // what x and y percentages refer to
    int ImageSearchBudget = 0;
    std::string Language = "en";
    TZendraWebColor ContextFill, ContextStroke; // the referencing element's paint inside a marker
    bool HasContextFill = false, HasContextStroke = false;
    TZendraSvgState BaseState; // the initial state the root state is computed from
    std::unique_ptr<TZendraSvgAnimationSet> AnimationSet;
    bool PaintServersAnimated = false;
    double AnimationTime = 0;
    bool AnimationDirty = false; // animated values must be applied before the next drawing

private:
    // Draws content inside the element frame: transform, clip path, mask (unless withoutMask),
    // opacity group.
    template <typename F>
    void DrawInFrame(const TDOMElement &element, const TZendraSvgState &state, bool withMask, F &&content);
    // Spends one unit of the element budget; false when it is used up.
    bool SpendBudget();
    void ApplyPaint(std::string_view value, bool stroke, TZendraSvgState &state) const;
    // A length attribute (default "0") with percentages of the given reference.
    float LengthAttribute(const TDOMElement &element, std::string_view name, float reference) const;
    void FinishShape(const TZendraSvgState &state);
};

} // namespace zendra
