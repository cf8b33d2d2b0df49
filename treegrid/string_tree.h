// The string tree: the text-carrying layer of the tree-grid. It asks its owner for the text of
// every cell (OnGetText), measures and paints it through the drawing canvas, shortens it with "…"
// when the cell is too narrow, shows a second static text after it, lets long text run into empty
// neighbouring cells, answers hints, tooltips and incremental search from the text, and can select
// again the nodes whose texts it remembered. The width of a node's main-column text is cached in
// the node until the node, the font or the main column changes.
#pragma once

#include "base_tree.h"

#include "components/loop/geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zendra {
class TZendraDrawingCanvas;
struct TZendraTextFormat;
} // namespace zendra

namespace arbolix {

enum class TASTTextType : uint8_t { ttNormal, ttStatic };

// TATStringOption bits.
enum : uint32_t { toShowStaticText = 1u << 0, toAutoAcceptEditChange = 1u << 1 };
constexpr uint32_t DefaultStringOptions = toAutoAcceptEditChange;

using TCanvas = zendra::TZendraDrawingCanvas;
using TASTGetTextEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column,
                                            TASTTextType textType, std::string &cellText)>;
using TASTPaintTextEvent = std::function<void(TBaseArbolixTree &, TCanvas &canvas, PArbolixNode node,
                                              TColumnIndex column, TASTTextType textType)>;
using TASTDrawTextEvent =
    std::function<void(TBaseArbolixTree &, TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                       const std::string &cellText, const tvui::TRect &cellRect, bool &defaultDraw)>;
using TASTNewTextEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, const std::string &newText)>;
using TASTShortenStringEvent =
    std::function<void(TBaseArbolixTree &, TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                       const std::string &text, int32_t textSpace, std::string &result, bool &done)>;
using TASTMeasureTextEvent = std::function<void(TBaseArbolixTree &, TCanvas &canvas, PArbolixNode node,
                                                TColumnIndex column, const std::string &cellText, int32_t &extent)>;
using TASTGetHintEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column,
                                            TATHintLineBreakStyle &lineBreakStyle, std::string &hintText)>;

class TCustomArbolixStringTree : public virtual TBaseArbolixTree {
public:
    // A tree made for a form starts without a default text; one made on its own says "Node".
    explicit TCustomArbolixStringTree(bool placedOnForm = false);
    ~TCustomArbolixStringTree() override;

    const std::string &DefaultText() const { return DefaultTextValue; }
    void SetDefaultText(const std::string &value); // repaint unless loading
    uint32_t StringOptions() const { return StringOptionsValue; }
    void SetStringOptions(uint32_t value); // the static text shown or hidden repaints

    // The cell's text: the node initialised, DefaultText changed by OnGetText.
    std::string GetText(PArbolixNode node, TColumnIndex column);
    std::string GetStaticText(PArbolixNode node, TColumnIndex column);
    // A new text for a cell (an editor's): OnNewText, then a repaint outside updates.
    void SetText(PArbolixNode node, TColumnIndex column, const std::string &text);

    // Paints a cell's texts into its content rectangle; drawsSelection says the pass shows the
    // selection. Answers the main text's width plus the text margins.
    int32_t PaintCell(TCanvas &canvas, PArbolixNode node, TColumnIndex column, tvui::TRect contentRect,
                      bool drawsSelection);
    // The cell rectangle grown over the following empty cells (auto span).
    tvui::TRect SpanCellRect(PArbolixNode node, TColumnIndex column, tvui::TRect cellRect);
    // What the cell shows once shortened to its width: the tooltip test for shortened text.
    bool TextShortened(PArbolixNode node, TColumnIndex column, int32_t width);
    // The text rectangle of a node's cell, for editors and hints.
    tvui::TRect GetTextRect(PArbolixNode node, TColumnIndex column, const tvui::TRect &displayRect);

    int32_t MeasureTextWidth(TCanvas &canvas, PArbolixNode node, TColumnIndex column, const std::string &text);
    int32_t MeasureStaticTextWidth(TCanvas &canvas, PArbolixNode node, TColumnIndex column, const std::string &text);
    int32_t ComputeTextHeight(TCanvas &canvas, PArbolixNode node, TColumnIndex column, const std::string &text);
    // The texts remembered for restoring the selection (sorted, case-insensitive).
    const std::vector<std::string> &RememberedTexts() const { return Remembered; }
    // The cached main-column width of a node; 0 when not measured.
    uint32_t CachedTextWidth(PArbolixNode node) const;

    // --- Overrides of the base tree's hooks.
    int32_t DoGetNodeWidth(PArbolixNode node, TColumnIndex column, TCanvas *canvas = nullptr) override;
    int32_t DoGetNodeExtraWidth(PArbolixNode node, TColumnIndex column, TCanvas *canvas = nullptr) override;
    std::string DoGetNodeHint(PArbolixNode node, TColumnIndex column, TATHintLineBreakStyle &lineBreakStyle) override;
    std::string DoGetNodeTooltip(PArbolixNode node, TColumnIndex column,
                                 TATHintLineBreakStyle &lineBreakStyle) override;
    int32_t DoIncrementalSearch(PArbolixNode node, const std::string &text) override;
    bool DoGetCellIsEmpty(PArbolixNode node, TColumnIndex column) override;
    void ReinitNode(PArbolixNode node, bool recursive) override;
    void InvalidateNode(PArbolixNode node) override;
    // The cell's content in the paint pass: its texts.
    void DoPaintNode(TTreeCellPaintInfo &paintInfo) override;
    // Forgets the cached width of a node's text.
    void ForgetTextWidth(PArbolixNode node);
    // The font or the main column changed: every cached width goes.
    void ClearTextWidths();
    // A new font: the widths go and the default row height grows to its text (toAutoChangeScale).
    void HandleFontChange() override;
    // The canvas set up for a node's tooltip: the tree's font through OnPaintText, a default text
    // colour turned into the tooltip's.
    void SetupTooltipCanvas(TCanvas &canvas, PArbolixNode node, TColumnIndex column);

    TASTGetTextEvent OnGetText;
    TASTPaintTextEvent OnPaintText;
    TASTDrawTextEvent OnDrawText;
    TASTNewTextEvent OnNewText;
    TASTShortenStringEvent OnShortenString;
    TASTMeasureTextEvent OnMeasureTextWidth, OnMeasureTextHeight;
    TASTGetHintEvent OnGetHint;

protected:
    virtual void PaintCellText(TCanvas &canvas, PArbolixNode node, TColumnIndex column, const tvui::TRect &contentRect,
                               const std::string &text, bool drawsSelection, int32_t &nodeWidth);
    virtual void PaintCellStaticText(TCanvas &canvas, PArbolixNode node, TColumnIndex column, tvui::TRect contentRect,
                                     const std::string &text, bool drawsSelection, int32_t nodeWidth);
    virtual void DoGetText(PArbolixNode node, TColumnIndex column, TASTTextType textType, std::string &text);
    virtual void DoNewText(PArbolixNode node, TColumnIndex column, const std::string &text);
    virtual void DoPaintText(PArbolixNode node, TCanvas &canvas, TColumnIndex column, TASTTextType textType);
    virtual std::string DoShortenString(TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                                        const std::string &text, int32_t width);
    virtual void DoDrawText(TCanvas &canvas, PArbolixNode node, TColumnIndex column, const std::string &text,
                            const tvui::TRect &rect, const zendra::TZendraTextFormat &format);
    virtual tvui::TSize DoMeasureText(TCanvas &canvas, PArbolixNode node, TColumnIndex column, const std::string &text);
    void DoAddToSelection(PArbolixNode node) override;
    void DoRemoveFromSelection(PArbolixNode node) override;
    // The canvas set up for a cell's main text: font, colour, hot and selected looks.
    void SetupTextCanvas(TCanvas &canvas, PArbolixNode node, TColumnIndex column, bool drawsSelection);

public:
    // The given canvas, else one to measure on.
    TCanvas &TextCanvas(TCanvas *given);

protected:
    // A new node whose column-0 text was remembered is selected again.
    void RestoreSelectionOf(PArbolixNode node);
    void DoInitNode(PArbolixNode parent, PArbolixNode node, uint8_t &states) override;

private:
    struct TOwnCanvas;
    uint32_t &WidthCache(PArbolixNode node) const;
    void Remember(PArbolixNode node);
    void Forget(PArbolixNode node);
    bool RestoreActive() const;

    std::string DefaultTextValue;
    uint32_t StringOptionsValue = DefaultStringOptions;
    int32_t WidthOffset = 0;
    std::vector<std::string> Remembered;
    std::unique_ptr<TOwnCanvas> OwnCanvas;
};

} // namespace arbolix
