// The string tree's texts: asking for them, measuring with the per-node cache, painting with
// shortening and static text, auto span, hints, incremental search and the remembered selection.
#include "string_tree.h"

#include "cairo_canvas.h"
#include "drawing_canvas.h"
#include "header.h"
#include "painting.h"
#include "tree_paint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace arbolix {

namespace {

// This order has to agree with the strcasecmp equality tests in Remember and Forget: the
// remembered list is sorted by it and searched by halving, so a different order in one place would
// miss entries.
bool LessNoCase(const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

} // namespace

// A canvas to measure with when the tree has no window to lend one: a one-pixel picture.
struct TCustomArbolixStringTree::TOwnCanvas {
    // Declared before Target, which is built over these bytes; members are destroyed in reverse
    // order, so the pixel outlives everything that draws on it.
    uint8_t Bits[4] = {};
    zendra::TZendraPixelTarget Target{Bits, 1, 1, 4};
    zendra::TZendraCairoCanvas Canvas;
    zendra::TZendraDrawingCanvas Draw;
    // Painting has to begin on the Cairo canvas before the drawing canvas is bound to it. It stays
    // open for the object's whole life, so measuring can happen at any time.
    TOwnCanvas() {
        Canvas.SetScale(1);
        Canvas.SetSize(1, 1, 1);
        Canvas.BeginPaint(&Target);
        Draw.BindCanvasAt(&Canvas, 1, 1, 1);
    }
    // Undoes the constructor in reverse: the drawing canvas lets go before painting ends on the
    // canvas below it.
    ~TOwnCanvas() {
        Draw.Unbind();
        Canvas.EndPaint();
    }
};

TCustomArbolixStringTree::TCustomArbolixStringTree(bool placedOnForm) : DefaultTextValue(placedOnForm ? "" : "Node") {
    // Reserves four bytes in each node for the cached width. The virtual base is already
    // constructed here, so its data area can be asked for.
    WidthOffset = AllocateInternalDataArea(static_cast<int32_t>(sizeof(uint32_t)));
}

TCustomArbolixStringTree::~TCustomArbolixStringTree() {
    // The worker may still read nodes; it stops before this part of the tree goes.
    InterruptValidation();
}

// Reads the cache at a byte offset inside the node's own memory, so the node must be a real one;
// callers keep null and the root out. The method can be const because the value lives in the node
// and not in the tree object.
uint32_t &TCustomArbolixStringTree::WidthCache(PArbolixNode node) const {
    return *reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(node) + WidthOffset);
}

uint32_t TCustomArbolixStringTree::CachedTextWidth(PArbolixNode node) const {
    return node && node != RootNode() ? WidthCache(node) : 0;
}

// Walks with the NoInit variants, so that dropping widths does not itself initialise nodes and ask
// the owner for their data.
void TCustomArbolixStringTree::ClearTextWidths() {
    for (PArbolixNode node = GetFirstNoInit(); node; node = GetNextNoInit(node))
        WidthCache(node) = 0;
}

// The widths go before the base class reacts, so whatever it measures uses the new font. While
// loading, only the clearing and the base call happen.
void TCustomArbolixStringTree::HandleFontChange() {
    ClearTextWidths();
    if (!Loading()) {
        TCanvas &canvas = TextCanvas(nullptr);
        LclFontToZendraFont(canvas, Font);
        // The canvas already carries the new font here, so this is the new line height, rounded to
        // whole pixels.
        FontChanged(static_cast<int32_t>(std::lround(canvas.TextHeight())));
    }
    TBaseArbolixTree::HandleFontChange();
}

void TCustomArbolixStringTree::SetupTooltipCanvas(TCanvas &canvas, PArbolixNode node, TColumnIndex column) {
    // Works on a copy, so the tooltip's colour never reaches the tree's own font.
    TATFont font = Font;
    if (font.Color == clWindowText || font.Color == clDefault)
        font.Color = clInfoText;
    LclFontToZendraFont(canvas, font);
    // The handler runs last and can still override the font and the tooltip colour. A colour
    // chosen explicitly for the tree is kept by the test above.
    DoPaintText(node, canvas, column, TASTTextType::ttNormal);
}

void TCustomArbolixStringTree::SetDefaultText(const std::string &value) {
    if (value == DefaultTextValue)
        return;
    DefaultTextValue = value;
    if (!Loading())
        Invalidate();
}

void TCustomArbolixStringTree::SetStringOptions(uint32_t value) {
    // The exclusive or leaves just the bits that differ: going from 2 to 3 gives 1, the static
    // text bit, and repaints; going from 2 to 0 gives 2 and does not.
    const uint32_t changed = value ^ StringOptionsValue;
    StringOptionsValue = value;
    if ((changed & toShowStaticText) && !Loading() && HandleAllocated())
        Invalidate();
}

std::string TCustomArbolixStringTree::GetText(PArbolixNode node, TColumnIndex column) {
    // The node is initialised first, because the owner's handler may depend on data that is set up
    // during initialisation.
    if (node && node != RootNode() && !HasNodeState(node, vsInitialized))
        InitNode(node);
    // The default text is put in before the handler runs, so it stands when there is no handler or
    // the handler leaves the string alone.
    std::string text = DefaultTextValue;
    DoGetText(node, column, TASTTextType::ttNormal, text);
    return text;
}

// Starts from an empty string instead of the default text, so a handler that ignores ttStatic
// yields no static text. Unlike GetText, it does not initialise the node.
std::string TCustomArbolixStringTree::GetStaticText(PArbolixNode node, TColumnIndex column) {
    std::string text;
    DoGetText(node, column, TASTTextType::ttStatic, text);
    return text;
}

void TCustomArbolixStringTree::DoGetText(PArbolixNode node, TColumnIndex column, TASTTextType textType,
                                         std::string &text) {
    if (OnGetText)
        OnGetText(*this, node, column, textType, text);
}

void TCustomArbolixStringTree::SetText(PArbolixNode node, TColumnIndex column, const std::string &text) {
    DoNewText(node, column, text);
}

// The handler runs first so the owner can store the text; only then is the width dropped and a
// repaint requested, so both see the new text. The width is dropped whichever column was edited.
void TCustomArbolixStringTree::DoNewText(PArbolixNode node, TColumnIndex column, const std::string &text) {
    if (OnNewText)
        OnNewText(*this, node, column, text);
    if (node && node != RootNode())
        WidthCache(node) = 0;
    if (UpdateCount() == 0)
        Invalidate();
}

void TCustomArbolixStringTree::DoPaintText(PArbolixNode node, TCanvas &canvas, TColumnIndex column,
                                           TASTTextType textType) {
    if (OnPaintText)
        OnPaintText(*this, canvas, node, column, textType);
}

// Prefers the given canvas, then the one the tree lends, then a private one that is created on
// first need and reused. A reused canvas keeps its last font, so callers must set the font before
// they measure.
TCanvas &TCustomArbolixStringTree::TextCanvas(TCanvas *given) {
    if (given)
        return *given;
    if (TCanvas *measuring = MeasuringCanvas())
        return *measuring;
    if (!OwnCanvas)
        OwnCanvas = std::make_unique<TOwnCanvas>();
    return OwnCanvas->Draw;
}

// The order decides who wins: the hot look first, then the selection colour, then the OnPaintText
// handler, and last the disabled colour, which overrides even the handler. Measuring uses this
// setup too, since a handler may change the font and with it the width.
void TCustomArbolixStringTree::SetupTextCanvas(TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                                               bool drawsSelection) {
    TATFont font = Font;
    if (HasPaintOption(toHotTrack) && node == HotNode) {
        font.Style |= zendra::kFontUnderline;
        font.Color = Colors().Get(HotColor);
    }
    const bool focusedColumn = column == FocusedColumn || HasSelectionOption(toFullRowSelect);
    // The selection colour needs a selected node, a focused column or full row selection, and a
    // tree that has the focus or is in popup mode; otherwise the text keeps its normal or hot
    // colour.
    if (drawsSelection && focusedColumn && Selected(node) && (HasFocus() || HasPaintOption(toPopupMode)))
        font.Color = Colors().Get(SelectionTextColor);
    LclFontToZendraFont(canvas, font);
    DoPaintText(node, canvas, column, TASTTextType::ttNormal);
    // Set straight on the canvas, in its own colour form, because the font has already been
    // converted by now.
    if (!IsControlEnabled() || HasNodeState(node, vsDisabled))
        canvas.Font.Color = ColorToWebColor(Colors().Get(DisabledColor));
}

// The font must be set on the canvas beforehand. Extents are rounded to whole pixels, and the two
// events then receive them by reference and may replace them, so layout and painting both follow
// the handler's figures.
tvui::TSize TCustomArbolixStringTree::DoMeasureText(TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                                                    const std::string &text) {
    tvui::TSize size{0, 0};
    if (HasNodeState(node, vsMultiline)) {
        zendra::TZendraTextBlockMetrics metrics;
        canvas.MeasureText(metrics, text, 0, 0, TextFormat(Alignment(), RightToLeft, true));
        size = {static_cast<int32_t>(std::lround(metrics.Width)), static_cast<int32_t>(std::lround(metrics.Height))};
    } else {
        // The height of a single line comes from the font and not from the text, so it is the same
        // for an empty string.
        size = {static_cast<int32_t>(std::lround(canvas.TextWidth(text))),
                static_cast<int32_t>(std::lround(canvas.TextHeight()))};
    }
    if (OnMeasureTextWidth)
        OnMeasureTextWidth(*this, canvas, node, column, text, size.Width);
    if (OnMeasureTextHeight)
        OnMeasureTextHeight(*this, canvas, node, column, text, size.Height);
    return size;
}

// Includes a margin on both sides: a text of 50 with a margin of 4 gives 58. An empty text gives
// just the 8 and skips the canvas setup, so OnPaintText is not called for it.
int32_t TCustomArbolixStringTree::MeasureTextWidth(TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                                                   const std::string &text) {
    int32_t width = 2 * TextMargin();
    if (!text.empty()) {
        SetupTextCanvas(canvas, node, column, false);
        width += DoMeasureText(canvas, node, column, text).Width;
    }
    return width;
}

int32_t TCustomArbolixStringTree::MeasureStaticTextWidth(TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                                                         const std::string &text) {
    // The same cases in which PaintCell draws no static text, so no room is reserved for something
    // that is not shown.
    if (text.empty() || Alignment() == TAlignment::taCenter || HasNodeState(node, vsMultiline) ||
        !(StringOptionsValue & toShowStaticText))
        return 0;
    LclFontToZendraFont(canvas, Font);
    DoPaintText(node, canvas, column, TASTTextType::ttStatic);
    // Just one margin is added, since the main text's width already holds two: a static text of 30
    // with a margin of 4 adds 34.
    return DoMeasureText(canvas, node, column, text).Width + TextMargin();
}

int32_t TCustomArbolixStringTree::DoGetNodeWidth(PArbolixNode node, TColumnIndex column, TCanvas *canvas) {
    if (!node || node == RootNode())
        return 0;
    TArbolixTreeColumns &columns = Header().Columns();
    // Multiline text is laid out within its column, so the column's width is the answer and
    // nothing is measured.
    if (HasNodeState(node, vsMultiline) && columns.IsValidColumn(column))
        return columns[column].Width();
    TCanvas &target = TextCanvas(canvas);
    // The node has room for one width, which belongs to the main column, or to the whole node when
    // there are no columns. Other columns are measured on every call.
    if (column == Header().MainColumn() || (column < 0 && Header().MainColumn() < 0)) {
        uint32_t &cached = WidthCache(node);
        // Zero means not measured. The margins are part of the stored width, so with a margin
        // above zero even an empty text is stored as a nonzero value.
        if (cached == 0)
            cached = static_cast<uint32_t>(MeasureTextWidth(target, node, column, GetText(node, column)));
        return static_cast<int32_t>(cached);
    }
    return MeasureTextWidth(target, node, column, GetText(node, column));
}

// Nothing is cached here: each call asks the owner for the static text and measures it again.
int32_t TCustomArbolixStringTree::DoGetNodeExtraWidth(PArbolixNode node, TColumnIndex column, TCanvas *canvas) {
    if (!node || node == RootNode())
        return 0;
    return MeasureStaticTextWidth(TextCanvas(canvas), node, column, GetStaticText(node, column));
}

// Finds the width left for the text, wraps the text to it and answers the resulting height. With a
// column of 200, text margin 4, margin 4, indent 18, a level 2 node with the root shown and no
// images, 200 - 4 = 196, less 4 + 4 + 3 * 18 = 62, leaves 134.
int32_t TCustomArbolixStringTree::ComputeTextHeight(TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                                                    const std::string &text) {
    SetupTextCanvas(canvas, node, column, false);
    TArbolixTreeColumns &columns = Header().Columns();
    int32_t width = (columns.IsValidColumn(column) ? columns[column].Width() : ClientWidth) - TextMargin();
    if (column == Header().MainColumn() || column < 0) {
        // With a fixed indent every level is drawn one step in; otherwise the level counts, plus
        // one step when the root's lines are shown.
        const int32_t levels =
            HasPaintOption(toFixedIndent) ? 1 : static_cast<int32_t>(GetNodeLevel(node) + (HasPaintOption(toShowRoot)));
        width -= Margin() + TextMargin() + levels * Indent() + ImagesWidth() + StateImagesWidth();
    }
    zendra::TZendraTextBlockMetrics metrics;
    // A column narrower than its indent and images would give zero or a negative width, so at
    // least one pixel is passed.
    canvas.MeasureText(metrics, text, static_cast<float>(std::max(width, 1)), 0,
                       TextFormat(Alignment(), RightToLeft, true));
    // The extra pixel holds the horizontal grid line; GetTextRect takes the same pixel off again.
    return static_cast<int32_t>(std::lround(metrics.Height)) + (HasPaintOption(toShowHorzGridLines) ? 1 : 0);
}

std::string TCustomArbolixStringTree::DoShortenString(TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                                                      const std::string &text, int32_t width) {
    std::string result;
    bool done = false;
    if (OnShortenString)
        OnShortenString(*this, canvas, node, column, text, width, result, done);
    // Only a handler that sets done keeps the canvas from doing its own shortening.
    if (!done)
        canvas.EllipsizeText(result, text, static_cast<float>(width));
    return result;
}

// The handler is asked even when the rectangle is empty; the empty test only guards the default
// drawing. The canvas already carries the cell's font and colour.
void TCustomArbolixStringTree::DoDrawText(TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                                          const std::string &text, const tvui::TRect &rect,
                                          const zendra::TZendraTextFormat &format) {
    bool defaultDraw = true;
    if (OnDrawText)
        OnDrawText(*this, canvas, node, column, text, rect, defaultDraw);
    if (!defaultDraw || rect.Right <= rect.Left || rect.Bottom <= rect.Top)
        return;
    zendra::TZendraTextBlockMetrics metrics;
    canvas.DrawText(metrics, static_cast<float>(rect.Left), static_cast<float>(rect.Top),
                    static_cast<float>(rect.Right - rect.Left), static_cast<float>(rect.Bottom - rect.Top), text,
                    format);
}

void TCustomArbolixStringTree::PaintCellText(TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                                             const tvui::TRect &contentRect, const std::string &text,
                                             bool drawsSelection, int32_t &nodeWidth) {
    SetupTextCanvas(canvas, node, column, drawsSelection);
    const tvui::TSize measured = DoMeasureText(canvas, node, column, text);
    // Taken from the full text, before any shortening. PaintCell returns this width, and the
    // static text is placed by it.
    nodeWidth = measured.Width + 2 * TextMargin();
    tvui::TRect rect = contentRect;
    rect.Left += TextMargin();
    rect.Right -= TextMargin();
    TArbolixTreeColumns &columns = Header().Columns();
    TAlignment alignment = columns.IsValidColumn(column) ? columns[column].Alignment : Alignment();
    const bool multiline = HasNodeState(node, vsMultiline);
    zendra::TZendraTextFormat format = TextFormat(alignment, RightToLeft, multiline);
    std::string shown = text;
    // Shortening applies to single-line text inside a real column. With content from 0 to 100 and
    // a margin of 4 there is room for 92: a text of 92 is drawn whole, one of 93 is shortened.
    // TextShortened makes the same comparison for tooltips and has to stay in step.
    if (!multiline && columns.IsValidColumn(column) && rect.Right - rect.Left < measured.Width) {
        shown = DoShortenString(canvas, node, column, text, rect.Right - rect.Left);
        // A shortened text fills the cell, so centred text is drawn from the left; right-aligned
        // text keeps its side.
        if (alignment != TAlignment::taRightJustify)
            format = TextFormat(TAlignment::taLeftJustify, RightToLeft, false);
        // The string has already been cut to fit, so the drawing must not cut it a second time.
        format.Ellipsis = false;
    }
    DoDrawText(canvas, node, column, shown, rect, format);
}

void TCustomArbolixStringTree::PaintCellStaticText(TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                                                   tvui::TRect contentRect, const std::string &text,
                                                   bool drawsSelection, int32_t nodeWidth) {
    TATFont font = Font;
    // Narrower than for the main text: a focused column is not enough, the whole row has to show
    // as selected. The hot look is not applied here at all.
    if (drawsSelection && Selected(node) && HasSelectionOption(toFullRowSelect) &&
        (HasFocus() || HasPaintOption(toPopupMode)))
        font.Color = Colors().Get(SelectionTextColor);
    LclFontToZendraFont(canvas, font);
    DoPaintText(node, canvas, column, TASTTextType::ttStatic);
    if (!IsControlEnabled() || HasNodeState(node, vsDisabled))
        canvas.Font.Color = ColorToWebColor(Colors().Get(DisabledColor));
    TArbolixTreeColumns &columns = Header().Columns();
    const TAlignment alignment = columns.IsValidColumn(column) ? columns[column].Alignment : Alignment();
    // The static text goes on the inner side of the main text. nodeWidth already holds two
    // margins: with content starting at 100, a margin of 4 and a node width of 58, it starts at
    // 162. The rectangle is a copy, so the caller's stays as it was.
    if (alignment == TAlignment::taRightJustify)
        contentRect.Right -= TextMargin() + nodeWidth;
    else
        contentRect.Left += TextMargin() + nodeWidth;
    DoDrawText(canvas, node, column, text, contentRect, TextFormat(alignment, RightToLeft, false));
}

// The main text is painted first because its width places the static text. With an empty main text
// the width stays 0, and the static text begins one margin in from the edge.
int32_t TCustomArbolixStringTree::PaintCell(TCanvas &canvas, PArbolixNode node, TColumnIndex column,
                                            tvui::TRect contentRect, bool drawsSelection) {
    int32_t nodeWidth = 0;
    const std::string text = GetText(node, column);
    if (!text.empty())
        PaintCellText(canvas, node, column, contentRect, text, drawsSelection, nodeWidth);
    if ((StringOptionsValue & toShowStaticText) && Alignment() != TAlignment::taCenter &&
        !HasNodeState(node, vsMultiline)) {
        const std::string staticText = GetStaticText(node, column);
        if (!staticText.empty())
            PaintCellStaticText(canvas, node, column, contentRect, staticText, drawsSelection, nodeWidth);
    }
    return nodeWidth;
}

// Measures without the selection look and compares with the width less both margins: at a width of
// 100 and a margin of 4, a text of 93 counts as shortened and one of 92 does not.
bool TCustomArbolixStringTree::TextShortened(PArbolixNode node, TColumnIndex column, int32_t width) {
    const std::string text = GetText(node, column);
    if (text.empty() || HasNodeState(node, vsMultiline))
        return false;
    TCanvas &canvas = TextCanvas(nullptr);
    SetupTextCanvas(canvas, node, column, false);
    return DoMeasureText(canvas, node, column, text).Width > width - 2 * TextMargin();
}

// Grows to the right until a fixed column, a filled cell or the last visible column. A cell from 0
// to 80 followed by empty columns of 60 and 40 and then a filled one ends at 180. Right-to-left
// trees keep the plain cell.
tvui::TRect TCustomArbolixStringTree::SpanCellRect(PArbolixNode node, TColumnIndex column, tvui::TRect cellRect) {
    TArbolixTreeColumns &columns = Header().Columns();
    if (!HasAutoOption(toAutoSpanColumns) || !columns.IsValidColumn(column) || RightToLeft)
        return cellRect;
    for (TColumnIndex next = columns.GetNextVisibleColumn(column); next >= 0;
         next = columns.GetNextVisibleColumn(next)) {
        if (columns[next].Fixed() || !DoGetCellIsEmpty(node, next))
            break;
        cellRect.Right += columns[next].Width();
    }
    return cellRect;
}

// An empty text settles it without asking the handler. The handler can only declare a cell with
// text to be empty, which lets a neighbour's text run over it.
bool TCustomArbolixStringTree::DoGetCellIsEmpty(PArbolixNode node, TColumnIndex column) {
    if (GetText(node, column).empty())
        return true;
    if (!OnGetCellIsEmpty)
        return false;
    bool isEmpty = false;
    OnGetCellIsEmpty(*this, node, column, isEmpty);
    return isEmpty;
}

tvui::TRect TCustomArbolixStringTree::GetTextRect(PArbolixNode node, TColumnIndex column,
                                                  const tvui::TRect &displayRect) {
    TCanvas &canvas = TextCanvas(nullptr);
    SetupTextCanvas(canvas, node, column, false);
    const tvui::TSize size = DoMeasureText(canvas, node, column, GetText(node, column));
    tvui::TRect rect = displayRect;
    if (HasPaintOption(toShowHorzGridLines))
        --rect.Bottom;
    // Centres the text vertically; left and right stay as given. For 0 to 21 with a grid line and
    // a text height of 14, 20 - 14 = 6 is free, so the text runs from 3 to 17. A text taller than
    // the cell makes this negative and sticks out above and below.
    const int32_t free = (rect.Bottom - rect.Top) - size.Height;
    rect.Top += free / 2;
    rect.Bottom = rect.Top + size.Height;
    return rect;
}

// The base class's hint is passed to the handler, which can keep, extend or replace it.
std::string TCustomArbolixStringTree::DoGetNodeHint(PArbolixNode node, TColumnIndex column,
                                                    TATHintLineBreakStyle &lineBreakStyle) {
    std::string hint = TBaseArbolixTree::DoGetNodeHint(node, column, lineBreakStyle);
    if (OnGetHint)
        OnGetHint(*this, node, column, lineBreakStyle, hint);
    return hint;
}

std::string TCustomArbolixStringTree::DoGetNodeTooltip(PArbolixNode node, TColumnIndex column,
                                                       TATHintLineBreakStyle &lineBreakStyle) {
    lineBreakStyle = TATHintLineBreakStyle::hlbDefault;
    if (!OnGetHint)
        return GetText(node, column);
    // The handler starts from an empty string and not from the cell's text, so with a handler set
    // the cell's text is shown only if the handler supplies it.
    std::string hint;
    OnGetHint(*this, node, column, lineBreakStyle, hint);
    return hint;
}

int32_t TCustomArbolixStringTree::DoIncrementalSearch(PArbolixNode node, const std::string &text) {
    if (OnIncrementalSearch)
        return TBaseArbolixTree::DoIncrementalSearch(node, text);
    // Zero means a match. The typed text must be a prefix in the same case: "Ap" matches "Apple",
    // "ap" does not, and an empty search text matches every node.
    return GetText(node, FocusedColumn).compare(0, text.size(), text) == 0 ? 0 : 1;
}

// The text may change with the new initialisation, so the old width is dropped before the base
// class starts.
void TCustomArbolixStringTree::ReinitNode(PArbolixNode node, bool recursive) {
    if (node && node != RootNode())
        WidthCache(node) = 0;
    TBaseArbolixTree::ReinitNode(node, recursive);
}

void TCustomArbolixStringTree::ForgetTextWidth(PArbolixNode node) {
    if (node && node != RootNode())
        WidthCache(node) = 0;
}

// A repaint request is taken as a sign that the text may have changed, so the next width query for
// the main column measures again.
void TCustomArbolixStringTree::InvalidateNode(PArbolixNode node) {
    ForgetTextWidth(node);
    TBaseArbolixTree::InvalidateNode(node);
}

void TCustomArbolixStringTree::DoPaintNode(TTreeCellPaintInfo &paintInfo) {
    if (!paintInfo.Canvas || !paintInfo.Node)
        return;
    // The width goes back into the paint info for the rest of the paint pass. Without a canvas or
    // a node it is left untouched.
    paintInfo.NodeWidth = PaintCell(*paintInfo.Canvas, paintInfo.Node, paintInfo.Column, paintInfo.ContentRect,
                                    (paintInfo.PaintOptions & tpoSelection) != 0);
}

// Remembering needs OnGetText: without it nodes would normally all carry the same default text and
// could not be told apart.
bool TCustomArbolixStringTree::RestoreActive() const {
    return HasSelectionOption(toRestoreSelection) && static_cast<bool>(OnGetText);
}

// Keeps the list sorted and free of duplicates regardless of case: with "Beta" present, "beta" is
// not added. Nodes with equal texts share one entry, and the text of column 0 is used whatever the
// main column is.
void TCustomArbolixStringTree::Remember(PArbolixNode node) {
    const std::string text = GetText(node, 0);
    auto place = std::lower_bound(Remembered.begin(), Remembered.end(), text, LessNoCase);
    if (place == Remembered.end() || strcasecmp(place->c_str(), text.c_str()) != 0)
        Remembered.insert(place, text);
}

void TCustomArbolixStringTree::Forget(PArbolixNode node) {
    const std::string text = GetText(node, 0);
    // lower_bound gives the first entry that is not less than the text, which may be a different,
    // greater one, so equality is checked before erasing.
    auto place = std::lower_bound(Remembered.begin(), Remembered.end(), text, LessNoCase);
    if (place != Remembered.end() && strcasecmp(place->c_str(), text.c_str()) == 0)
        Remembered.erase(place);
}

void TCustomArbolixStringTree::DoAddToSelection(PArbolixNode node) {
    if (RestoreActive()) {
        // With at most one node selected a new selection is starting, so texts left from an
        // earlier one are dropped before this one is added.
        if (SelectedCount() <= 1)
            Remembered.clear();
        Remember(node);
    }
    TBaseArbolixTree::DoAddToSelection(node);
}

void TCustomArbolixStringTree::DoRemoveFromSelection(PArbolixNode node) {
    if (RestoreActive()) {
        // Once nothing is selected the whole list goes, including texts of nodes that have not
        // been created again.
        if (SelectedCount() == 0)
            Remembered.clear();
        else
            Forget(node);
    }
    TBaseArbolixTree::DoRemoveFromSelection(node);
}

void TCustomArbolixStringTree::DoInitNode(PArbolixNode parent, PArbolixNode node, uint8_t &states) {
    // The base class goes first, so the node is set up before its text is requested for the
    // comparison below.
    TBaseArbolixTree::DoInitNode(parent, node, states);
    // Only a first initialisation restores the selection; initialising a node again leaves its
    // selection as it is.
    if (!(states & ivsReInit))
        RestoreSelectionOf(node);
}

void TCustomArbolixStringTree::RestoreSelectionOf(PArbolixNode node) {
    // The cheap tests come first, so the owner is not asked for a text when there is nothing to
    // restore.
    if (!RestoreActive() || Remembered.empty() || Selected(node))
        return;
    const std::string text = GetText(node, 0);
    if (!std::binary_search(Remembered.begin(), Remembered.end(), text, LessNoCase))
        return;
    // Selecting must not forget or reorder what is remembered for the nodes still to come.
    std::vector<std::string> keep = Remembered;
    // This can reach DoAddToSelection, which clears the list at a count of one or less. With A, B
    // and C remembered, restoring A would leave only A, and B and C would not be selected when
    // they are initialised; the copy puts them back.
    AddToSelection(node);
    Remembered = std::move(keep);
    // Scrolls to the first selected node, which need not be the one just restored. The NoInit
    // search avoids initialising further nodes from inside an initialisation.
    if (PArbolixNode first = GetFirstSelectedNoInit())
        ScrollIntoView(first, true);
}

} // namespace arbolix
