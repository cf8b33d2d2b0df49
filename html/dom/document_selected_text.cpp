// The selection flattened into plain text for the clipboard: line feeds between blocks and at
// kept line breaks, collapsible white space as one blank, preserved white space as written.
#include "zendra_document.h"

namespace zendra {

namespace {

// Gives the nearest block-level ancestor, or null when there is none. Two texts with the same
// result stand in one block and need no line feed between them.
const TZendraElement *BlockOf(const TZendraElement &element) {
    const TZendraElement *e = element.Parent;
    while (e && !e->IsBlockLevel())
        e = e->Parent;
    return e;
}

bool EndsWith(const std::string &text, char c) {
    return !text.empty() && text.back() == c;
}

void AppendWhiteSpace(std::string &text, const std::string &rendered, uint8_t whiteSpace) {
    if (whiteSpace == wsPre || whiteSpace == wsPreWrap) {
        text += rendered;
    } else if (whiteSpace == wsPreLine && rendered.find('\n') != std::string::npos) {
        if (EndsWith(text, ' '))
            text.pop_back();
        // A blank just before the kept break is dropped: "a " followed by a rendered "\n" becomes
        // "a\n".
        text += '\n';
    } else if (!text.empty() && !EndsWith(text, ' ') && !EndsWith(text, '\n')) {
        text += ' ';
    }
}

} // namespace

void TZendraDocument::GetSelectedText(std::string &text) const {
    text.clear();
    const TZendraElement *previousBlock = nullptr;
    size_t pendingBreaks = 0;
    for (const auto &owned : Elements) {
        const TZendraElement &e = *owned;
        if (e.IsBreak() && !text.empty()) {
            // Breaks are held back until another selected text follows, so those after the last
            // one are not written.
            ++pendingBreaks;
            continue;
        }
        int32_t start = 0, end = 0;
        if (!e.IsText() || !GetSelectionRange(e, start, end))
            continue;
        text.append(pendingBreaks, '\n');
        pendingBreaks = 0;
        const TZendraElement *block = BlockOf(e);
        // A break already written serves as the block separator too, so a br between two blocks
        // gives one line feed, not two.
        if (previousBlock && block != previousBlock && !text.empty() && !EndsWith(text, '\n'))
            text += '\n';
        previousBlock = block;
        std::string rendered;
        e.GetRenderedText(rendered);
        const uint8_t whiteSpace = e.Parent ? e.Parent->Css().WhiteSpace : uint8_t(wsNormal);
        // White space is appended whole, whatever its range. A partly selected text is cut from
        // the rendered string, since the offsets count its bytes.
        if (e.IsWhiteSpace())
            AppendWhiteSpace(text, rendered, whiteSpace);
        else if (start == 0 && static_cast<size_t>(end) >= rendered.size())
            e.GetText(text);
        else
            text.append(rendered, static_cast<size_t>(start), static_cast<size_t>(end - start));
    }
}

} // namespace zendra
