// Text layout: white space, tspan positions, per-character positions and text-anchor chunks,
// measured and drawn through the sink's text operations.
#include <string>

#include "svg_element_frame.h"
#include "zendra_unicode.h"

namespace zendra {

namespace {

// How far the look-ahead for a following text goes.
constexpr int kTrailingSpaceSteps = 64;

const TDOMElement *AsElement(const TDOMNode *node) {
    return node && node->NodeType == TDOMNode::ntElement ? static_cast<const TDOMElement *>(node) : nullptr;
}

// A null node gives false, so callers may pass a ParentNode without testing it first.
bool IsTspan(const TDOMNode *node) {
    const TDOMElement *element = AsElement(node);
    return element && element->NodeName == "tspan";
}

bool HasAttribute(const TDOMElement &element, std::string_view name) {
    for (const std::string &attribute : element.AttrNames) {
        if (attribute == name)
            return true;
    }
    return false;
}

// Gathers text in document order from nested elements of any name except desc, title and metadata,
// not from tspans alone. A node of blanks adds nothing; other text goes in raw, without
// NormalizeSpaces.
void AppendTextContent(const TDOMElement &element, std::string &text) {
    for (const TDOMNode *node = element.FirstChild; node; node = node->NextSibling) {
        if (node->NodeType == TDOMNode::ntText) {
            if (!SvgTrim(node->Text).empty())
                text += node->Text;
            continue;
        }
        const auto &child = static_cast<const TDOMElement &>(*node);
        if (child.NodeName != "desc" && child.NodeName != "title" && child.NodeName != "metadata")
            AppendTextContent(child, text);
    }
}

// Whether a space that ends a text node may go: nothing visible follows it in the text element,
// or (for a lone space) the next chunk starts at its own x.
bool TrailingSpaceRemovable(const TDOMNode &node, bool onlySpace) {
    const TDOMNode *current = &node;
    // When the steps run out the answer is false and the space stays.
    for (int step = 0; step < kTrailingSpaceSteps; ++step) {
        const TDOMNode *next = current->NextSibling;
        // After the last node of a tspan the search continues with what follows the tspan. Running
        // off the end of the text element itself means that nothing visible comes after, so the
        // space may go; under another parent it stays.
        if (!next) {
            const TDOMElement *parent = AsElement(current->ParentNode);
            if (parent && parent->NodeName == "tspan") {
                current = parent;
                continue;
            }
            return parent && parent->NodeName == "text";
        }
        // Goes down towards the first leaf of the following node. An x met on the way starts a new
        // chunk, which counts for a lone space alone. An element without children ends the descent
        // and is stepped over below.
        while (const TDOMElement *element = AsElement(next)) {
            if (onlySpace && HasAttribute(*element, "x"))
                return true;
            if (!element->FirstChild)
                break;
            next = element->FirstChild;
        }
        if (next->NodeType == TDOMNode::ntText) {
            // Blank text does not settle the question, so the search goes on past it.
            std::string t = TZendraSvgRendererBase::NormalizeSpaces(next->Text, false);
            if (!t.empty() && t != " ")
                return false;
        }
        current = next;
    }
    return false;
}

// The nearest earlier text inside the text element that is not empty once normalized, or null.
const TDOMNode *PreviousText(const TDOMNode &node) {
    const TDOMNode *current = &node;
    // Each round moves to an earlier node or up to the enclosing tspan, so the loop ends at the
    // start of the text element at the latest.
    for (;;) {
        const TDOMNode *previous = current->PreviousSibling;
        if (!previous) {
            if (!IsTspan(current->ParentNode))
                return nullptr;
            current = current->ParentNode;
            continue;
        }
        // The last leaf inside an earlier sibling is the nearest one in document order.
        while (previous->NodeType == TDOMNode::ntElement && previous->LastChild)
            previous = previous->LastChild;
        if (previous->NodeType == TDOMNode::ntText &&
            !TZendraSvgRendererBase::NormalizeSpaces(previous->Text, false).empty())
            return previous;
        current = previous;
    }
}

// The first entry of a coordinate that holds a list.
std::string_view FirstListItem(std::string_view text) {
    // "10, 20 30" gives "10"; without a separator the whole trimmed text is returned.
    std::string_view t = SvgTrim(text);
    return t.substr(0, t.find_first_of(" \t\n\r,"));
}

// The width of a chunk up to the first tspan with its own x, which sets stop.
float MeasureChunk(TZendraSvgRendererBase &renderer, const TDOMElement &element, const TZendraSvgState &state,
                   bool &stop) {
    float width = 0;
    for (const TDOMNode *node = element.FirstChild; node && !stop; node = node->NextSibling) {
        if (node->NodeType == TDOMNode::ntText) {
            // The chunk is built exactly as in DrawTextChildren, trimmed spaces included, so the
            // width matches the text that gets drawn.
            width += renderer.MeasureText(renderer.GetTextChunk(*node, state.PreserveSpaces), state);
            continue;
        }
        const auto &child = static_cast<const TDOMElement &>(*node);
        if (child.NodeName != "tspan")
            continue;
        if (HasAttribute(child, "x")) {
            // All levels of the recursion share stop, so an x deep inside ends the outer loops
            // too. The text from there on is aligned as a chunk of its own.
            stop = true;
            break;
        }
        TZendraSvgState childState;
        renderer.ParseSvgStyleProperty(child, childState, state);
        width += MeasureChunk(renderer, child, childState, stop);
    }
    return width;
}

} // namespace

std::string TZendraSvgRendererBase::GetTextContent(const TDOMElement &element) {
    std::string text;
    AppendTextContent(element, text);
    return text;
}

// Without preserve, "a \n b" becomes "a b": the line break vanishes and the second space meets one
// already written. "a\nb" becomes "ab". With preserve, line breaks and tabs turn into spaces and
// no space is dropped, so "a \n b" keeps three.
std::string TZendraSvgRendererBase::NormalizeSpaces(std::string_view text, bool preserve) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            if (preserve)
                out += ' ';
            continue;
        }
        if (c == '\t')
            c = ' ';
        if (!preserve && c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += c;
    }
    return out;
}

std::string TZendraSvgRendererBase::GetTextChunk(const TDOMNode &textNode, bool preserve) const {
    std::string t = NormalizeSpaces(textNode.Text, preserve);
    if (preserve)
        return t;
    // The trailing space goes first: a lone space removed here leaves an empty text, which the
    // test of the leading space then skips.
    if (!t.empty() && t.back() == ' ' && TrailingSpaceRemovable(textNode, t == " "))
        t.pop_back();
    if (!t.empty() && t.front() == ' ') {
        // Of the spaces on both sides of a node border one survives: "a " followed by " b" gives
        // "a " and "b". PreviousText returns only nodes whose normalized text is not empty, which
        // back() relies on.
        const TDOMNode *previous = PreviousText(textNode);
        if (!previous || NormalizeSpaces(previous->Text, false).back() == ' ')
            t.erase(0, 1);
    }
    return t;
}

float TZendraSvgRendererBase::MeasureTextRun(const TDOMElement &element, const TZendraSvgState &state) {
    bool stop = false;
    return MeasureChunk(*this, element, state, stop);
}

void TZendraSvgRendererBase::AlignTextAnchor(const TDOMElement &element, const TZendraSvgState &state, float &x,
                                             float &y) {
    if (state.TextAnchor != 0) {
        // With a width of 40 and x at 100, anchor 2 starts the text at 80 and any other non-zero
        // anchor at 60.
        float width = MeasureTextRun(element, state);
        x -= state.TextAnchor == 2 ? width * 0.5f : width;
    }
    DrawTextChildren(element, state, x, y);
}

// x and y are the pen: they come in as the start of the text and go out as its end, so that the
// next sibling continues there.
void TZendraSvgRendererBase::DrawTextChildren(const TDOMElement &element, const TZendraSvgState &state, float &x,
                                              float &y) {
    for (const TDOMNode *node = element.FirstChild; node; node = node->NextSibling) {
        if (node->NodeType == TDOMNode::ntText) {
            std::string chunk = GetTextChunk(*node, state.PreserveSpaces);
            if (chunk.empty())
                continue;
            // Hidden text is not drawn but still moves the pen, so the visible text after it keeps
            // its place.
            if (!state.Hidden)
                DrawTextAt(chunk, x, y, state);
            x += MeasureText(chunk, state);
            continue;
        }
        const auto &tspan = static_cast<const TDOMElement &>(*node);
        if (tspan.NodeName != "tspan")
            continue;
        TZendraSvgState own;
        ParseSvgStyleProperty(tspan, own, state);
        // A tspan without its own y draws on the shifted baseline. The shift comes off again after
        // it, so the next sibling is back on the old line.
        y += own.BaselineShift;
        std::string xText = GetSvgAttribute(tspan, "x", ""), yText = GetSvgAttribute(tspan, "y", "");
        std::string dxText = GetSvgAttribute(tspan, "dx", ""), dyText = GetSvgAttribute(tspan, "dy", "");
        // Units of em and percentages refer to the tspan's own font size: "1.2em" at size 10 gives
        // 12.
        auto relative = [&](const std::string &text) {
            return text.empty() ? 0.0f : ParseFontSizeValue(FirstListItem(text), own.FontSize);
        };
        TZendraSingleArray xList = ParseNumberList(xText);
        // Two or more x values place single characters, one value starts a new anchored chunk, and
        // no x continues the current chunk. A missing y becomes a list holding the pen's y, which
        // then serves each character.
        if (xList.size() >= 2) {
            TZendraSingleArray yList = yText.empty() ? TZendraSingleArray{y} : ParseNumberList(yText);
            DrawPositionedText(tspan, own, xList, yList, relative(dxText), relative(dyText), x, y);
        } else if (!xText.empty()) {
            float startX = (xList.empty() ? 0.0f : xList[0]) + relative(dxText);
            float startY = (yText.empty() ? y : relative(yText)) + relative(dyText);
            AlignTextAnchor(tspan, own, startX, startY);
            // AlignTextAnchor has moved both values to the end of the chunk, where the following
            // text goes on.
            x = startX;
            y = startY;
        } else {
            if (!yText.empty())
                y = relative(yText);
            x += relative(dxText);
            y += relative(dyText);
            DrawTextChildren(tspan, own, x, y);
        }
        y -= own.BaselineShift;
    }
}

void TZendraSvgRendererBase::DrawPositionedText(const TDOMElement &tspan, const TZendraSvgState &state,
                                                const TZendraSingleArray &xList, const TZendraSingleArray &yList,
                                                float dx, float dy, float &x, float &y) {
    // Nested tspans are flattened here, so their text takes the state and positions of this one.
    std::string text = GetTextContent(tspan);
    size_t position = 0;
    for (size_t i = 0; i < xList.size() && position < text.size(); ++i) {
        // position counts bytes and moves by a whole character, so a multi-byte character uses up
        // one x entry.
        int32_t code = Utf8DecodeChar(text, position);
        std::string character;
        Utf8AppendChar(character, code);
        float cx = xList[i] + dx;
        // A short y list repeats its last entry: with "10 20" a third character also sits at 20.
        float cy = (i < yList.size() ? yList[i] : yList.empty() ? y : yList.back()) + dy;
        if (!state.Hidden)
            DrawTextAt(character, cx, cy, state);
        x = cx + MeasureText(character, state);
        y = cy;
    }
    // Characters beyond the x list follow the last placed one as a single run: "abcd" with x "0
    // 10" puts "cd" right after "b".
    if (position < text.size()) {
        std::string_view rest = std::string_view(text).substr(position);
        if (!state.Hidden)
            DrawTextAt(rest, x, y, state);
        x += MeasureText(rest, state);
    }
}

void TZendraSvgRendererBase::DrawTextRun(const TDOMElement &element, const TZendraSvgState &state) {
    // Blank text returns before a frame is opened.
    if (SvgTrim(GetTextContent(element)).empty())
        return;
    auto coordinate = [&](std::string_view name, std::string_view def) {
        return ParseFontSizeValue(FirstListItem(GetSvgAttribute(element, name, def)), state.FontSize);
    };
    float x = coordinate("x", "0") + coordinate("dx", "0");
    float y = coordinate("y", "0") + coordinate("dy", "0");
    DrawInFrame(element, state, true, [&] { AlignTextAnchor(element, state, x, y); });
}

} // namespace zendra
