// The list of active formatting elements (markers, the rule of three, the 16-entry cap,
// reconstruction and the adoption agency) and the rules for SVG and MathML content.
#include <algorithm>
#include <utility>

#include "html_tree_builder.h"
#include "html_tree_builder_sets.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Attribute names of one element are unique, so equal lists are equal as sets; long lists are
// compared sorted so that a tag with many attributes costs no square time.
bool SameAttributes(const TZendraHtmlNode *a, const TZendraHtmlNode *b) {
    size_t n = a->Attributes.size();
    if (n != b->Attributes.size())
        return false;
    // Up to 8 attributes are compared pairwise, at most 64 comparisons, with no allocation.
    if (n <= 8) {
        for (const TZendraHtmlAttribute &x : a->Attributes) {
            bool found = false;
            for (const TZendraHtmlAttribute &y : b->Attributes)
                if (x.Name == y.Name && x.Value == y.Value) {
                    found = true;
                    break;
                }
            if (!found)
                return false;
        }
        return true;
    }
    // Sorts pointers, not copies, so the result is valid only while the node's attribute list is
    // left unchanged.
    auto sorted = [](const std::vector<TZendraHtmlAttribute> &list) {
        std::vector<const TZendraHtmlAttribute *> out;
        out.reserve(list.size());
        for (const TZendraHtmlAttribute &x : list)
            out.push_back(&x);
        // The name alone is enough as a key: with unique names there are no ties whose order could
        // differ between the two lists.
        std::sort(out.begin(), out.end(), [](auto *l, auto *r) { return l->Name < r->Name; });
        return out;
    };
    std::vector<const TZendraHtmlAttribute *> x = sorted(a->Attributes), y = sorted(b->Attributes);
    for (size_t i = 0; i < n; ++i)
        if (x[i]->Name != y[i]->Name || x[i]->Value != y[i]->Value)
            return false;
    return true;
}

// Start tags that leave foreign content for the HTML rules.
constexpr TZendraTagSet kForeignBreakoutTags{
    zsid_b,      zsid_big,  zsid_blockquote, zsid_body,  zsid_br,   zsid_center, zsid_code,    zsid_dd,   zsid_div,
    zsid_dl,     zsid_dt,   zsid_em,         zsid_embed, zsid_h1,   zsid_h2,     zsid_h3,      zsid_h4,   zsid_h5,
    zsid_h6,     zsid_head, zsid_hr,         zsid_i,     zsid_img,  zsid_li,     zsid_listing, zsid_menu, zsid_meta,
    zsid_nobr,   zsid_ol,   zsid_p,          zsid_pre,   zsid_ruby, zsid_s,      zsid_small,   zsid_span, zsid_strong,
    zsid_strike, zsid_sub,  zsid_sup,        zsid_table, zsid_tt,   zsid_u,      zsid_ul,      zsid_var};

// A font tag leaves foreign content only when it has one of these attributes. A plain <font>
// inside svg becomes an SVG element.
bool HasFontBreakoutAttribute(const TZendraToken &token) {
    for (const TZendraHtmlAttribute &a : token.Attributes)
        if (a.Name == "color" || a.Name == "face" || a.Name == "size")
            return true;
    return false;
}

// The SVG attributes written in mixed case, up to viewBox.
constexpr std::string_view kSvgAttributeNames[] = {"attributeName",
                                                   "attributeType",
                                                   "baseFrequency",
                                                   "baseProfile",
                                                   "calcMode",
                                                   "clipPathUnits",
                                                   "diffuseConstant",
                                                   "edgeMode",
                                                   "filterUnits",
                                                   "glyphRef",
                                                   "gradientTransform",
                                                   "gradientUnits",
                                                   "kernelMatrix",
                                                   "kernelUnitLength",
                                                   "keyPoints",
                                                   "keySplines",
                                                   "keyTimes",
                                                   "lengthAdjust",
                                                   "limitingConeAngle",
                                                   "markerHeight",
                                                   "markerUnits",
                                                   "markerWidth",
                                                   "maskContentUnits",
                                                   "maskUnits",
                                                   "numOctaves",
                                                   "pathLength",
                                                   "patternContentUnits",
                                                   "patternTransform",
                                                   "patternUnits",
                                                   "pointsAtX",
                                                   "pointsAtY",
                                                   "pointsAtZ",
                                                   "preserveAlpha",
                                                   "preserveAspectRatio",
                                                   "primitiveUnits",
                                                   "refX",
                                                   "refY",
                                                   "repeatCount",
                                                   "repeatDur",
                                                   "requiredExtensions",
                                                   "requiredFeatures",
                                                   "specularConstant",
                                                   "specularExponent",
                                                   "spreadMethod",
                                                   "startOffset",
                                                   "stdDeviation",
                                                   "stitchTiles",
                                                   "surfaceScale",
                                                   "systemLanguage",
                                                   "tableValues",
                                                   "targetX",
                                                   "targetY",
                                                   "textLength",
                                                   "viewBox"};
static_assert(std::size(kSvgAttributeNames) == 54);

// The node the adoption agency is moving: taken from its parent, or from the clone the inner
// loop made and has not placed yet.
std::unique_ptr<TZendraHtmlNode> TakeNode(TZendraHtmlNode *node, std::unique_ptr<TZendraHtmlNode> &unplaced) {
    // A clone held in unplaced has no parent to be detached from, so its ownership is handed over
    // directly. Returning it by move leaves unplaced empty and ready for the next clone.
    if (unplaced && unplaced.get() == node)
        return std::move(unplaced);
    return node->Detach();
}

} // namespace

// One static node, made on first use, stands for every marker. The list holds plain pointers, so
// dropping an entry frees nothing, and this node is never placed in a tree.
TZendraHtmlNode *TZendraTreeBuilder::Marker() {
    static const std::unique_ptr<TZendraHtmlNode> marker = [] {
        auto m = std::make_unique<TZendraHtmlNode>(nkComment);
        m->Name = "#marker";
        return m;
    }();
    return marker.get();
}

// Keeps at most three equal elements after the last marker. The scan runs from newest to oldest
// and overwrites earliest at each match, so it ends on the oldest one. With b, b, i, b in the
// list, pushing another equal b counts 3, erases index 0 and leaves b, i, b, b.
void TZendraTreeBuilder::PushActiveFormatting(TZendraHtmlNode *element) {
    int equal = 0, earliest = -1;
    for (int i = int(ActiveFormatting.size()) - 1; i >= 0; --i) {
        const TZendraHtmlNode *entry = ActiveFormatting[size_t(i)];
        if (IsMarker(entry))
            break;
        if (entry->Name == element->Name && entry->Namespace == element->Namespace && SameAttributes(entry, element)) {
            ++equal;
            earliest = i;
        }
    }
    if (equal >= 3)
        ActiveFormatting.erase(ActiveFormatting.begin() + earliest);
    // Making room before the push keeps it from growing the list past the cap, which also bounds
    // the scans over the list.
    if (ActiveFormatting.size() >= kMaxActiveFormatting)
        ActiveFormatting.erase(ActiveFormatting.begin());
    ActiveFormatting.push_back(element);
}

// Searches from the newest entry and does not stop at markers, unlike the search by tag in
// RunAdoptionAgency.
int TZendraTreeBuilder::IndexOfActiveFormatting(const TZendraHtmlNode *node) const {
    for (int i = int(ActiveFormatting.size()) - 1; i >= 0; --i)
        if (ActiveFormatting[size_t(i)] == node)
            return i;
    return -1;
}

void TZendraTreeBuilder::RemoveActiveFormatting(const TZendraHtmlNode *node) {
    int at = IndexOfActiveFormatting(node);
    if (at >= 0)
        ActiveFormatting.erase(ActiveFormatting.begin() + at);
}

// The marker goes too. If the list has none, it is emptied.
void TZendraTreeBuilder::ClearActiveFormattingToMarker() {
    while (!ActiveFormatting.empty()) {
        TZendraHtmlNode *entry = ActiveFormatting.back();
        ActiveFormatting.pop_back();
        if (IsMarker(entry))
            return;
    }
}

void TZendraTreeBuilder::ReconstructActiveFormatting() {
    if (ActiveFormatting.empty())
        return;
    TZendraHtmlNode *last = ActiveFormatting.back();
    // When the newest entry is a marker or still open, there is nothing to reopen. This is the
    // common case and ends here.
    if (IsMarker(last) || IndexOnStack(last) >= 0)
        return;
    size_t i = ActiveFormatting.size() - 1;
    // Steps back to the oldest entry of the closed run at the end of the list. With a still open
    // and b and i closed, i stops at index 1; b is then cloned first and the clone of i goes
    // inside it.
    while (i > 0 && !IsMarker(ActiveFormatting[i - 1]) && IndexOnStack(ActiveFormatting[i - 1]) < 0)
        --i;
    // The stack depth limit can end the loop early. Entries not reached keep their old pointers,
    // so a later call can still reopen them.
    for (; i < ActiveFormatting.size() && OpenElements.size() < kMaxOpenElements; ++i) {
        // Waiting text belongs before the clone, in the node that is current now, so it is written
        // before the stack changes.
        FlushPendingText();
        TZendraHtmlNode *clone = CurrentNode()->AppendChild(ActiveFormatting[i]->Clone());
        OpenElements.push_back(clone);
        // The entry must follow the clone, which is the element now open. With the old pointer the
        // next call would find it closed and clone it again.
        ActiveFormatting[i] = clone;
    }
}

// Closes a formatting element that may be badly nested with blocks, by splitting it so that the
// part inside the block gets its own clone. For <b>x<p>y</b> the tree becomes b holding x,
// followed by p holding a new b with y. If the current node has the tag but is not in the list, a
// plain pop is enough.
void TZendraTreeBuilder::RunAdoptionAgency(int32_t subject) {
    TZendraHtmlNode *current = CurrentNode();
    if (current && current->TagId == subject && IndexOfActiveFormatting(current) < 0) {
        PopCurrentNode();
        return;
    }
    // Each round handles one formatting element and one block. The limit of 8 bounds the work on
    // deeply misnested input.
    for (int outer = 0; outer < 8; ++outer) {
        // a. The formatting element.
        int formattingIndex = -1;
        // Stops at the nearest marker, so an element opened outside the current template, for
        // instance, is not touched from inside it.
        for (int i = int(ActiveFormatting.size()) - 1; i >= 0; --i) {
            const TZendraHtmlNode *entry = ActiveFormatting[size_t(i)];
            if (IsMarker(entry))
                break;
            if (entry->TagId == subject) {
                formattingIndex = i;
                break;
            }
        }
        if (formattingIndex < 0)
            return;
        TZendraHtmlNode *formatting = ActiveFormatting[size_t(formattingIndex)];
        // b, c.
        int stackIndex = IndexOnStack(formatting);
        // The element is listed but no longer open, so only its list entry is stale and needs
        // removing.
        if (stackIndex < 0) {
            ActiveFormatting.erase(ActiveFormatting.begin() + formattingIndex);
            return;
        }
        if (!HasElementInScope(subject))
            return;
        // d. The furthest block.
        int furthestIndex = -1;
        // Takes the first special element above the formatting element, the one closest to it. In
        // html, body, b, p the formatting element is at 2 and the block at 3.
        for (size_t i = size_t(stackIndex) + 1; i < OpenElements.size(); ++i)
            if (kSpecialTags.Has(OpenElements[i]->TagId)) {
                furthestIndex = int(i);
                break;
            }
        // With no block inside, closing is simple: the element and all above it leave the stack.
        // For <b><i>x</b> both are popped but only b leaves the list, so
        // ReconstructActiveFormatting can reopen i.
        if (furthestIndex < 0) {
            OpenElements.resize(size_t(stackIndex));
            ActiveFormatting.erase(ActiveFormatting.begin() + formattingIndex);
            return;
        }
        TZendraHtmlNode *furthest = OpenElements[size_t(furthestIndex)];
        // e.
        TZendraHtmlNode *commonAncestor = OpenElements[size_t(stackIndex) - 1];
        // The list position where the clone of the formatting element will go. It must be
        // corrected whenever an entry before it is erased.
        int bookmark = formattingIndex;
        // f. The inner loop.
        TZendraHtmlNode *lastNode = furthest;
        std::unique_ptr<TZendraHtmlNode> unplaced; // the newest clone, not yet in the tree
        int index = furthestIndex;
        for (int counter = 1;; ++counter) {
            // Walks down the stack from the block to the formatting element. Erasing at index
            // shifts only the entries above it, so the next step down still lands on the right
            // node.
            --index;
            if (index < 0)
                break;
            TZendraHtmlNode *node = OpenElements[size_t(index)];
            if (node == formatting)
                break;
            int listIndex = IndexOfActiveFormatting(node);
            // Only the three nodes nearest the block may be cloned. Those further down lose their
            // list entry, and with listIndex set to -1 they leave the stack just below.
            if (counter > 3 && listIndex >= 0) {
                ActiveFormatting.erase(ActiveFormatting.begin() + listIndex);
                if (bookmark > listIndex)
                    --bookmark;
                if (formattingIndex > listIndex)
                    --formattingIndex;
                listIndex = -1;
            }
            // A node without a list entry is only taken off the stack. It stays where it is in the
            // tree.
            if (listIndex < 0) {
                OpenElements.erase(OpenElements.begin() + index);
                continue;
            }
            std::unique_ptr<TZendraHtmlNode> clone = node->Clone();
            TZendraHtmlNode *cloneRaw = clone.get();
            // The clone takes over the old node's place in both the list and the stack. The
            // pointers stay good when ownership moves later, since the node itself does not.
            ActiveFormatting[size_t(listIndex)] = cloneRaw;
            OpenElements[size_t(index)] = cloneRaw;
            // For the first clone, the bookmark moves to just after it, so the clone of the
            // formatting element is listed later and would be reopened inside it.
            if (lastNode == furthest)
                bookmark = listIndex + 1;
            // Each turn wraps the chain built so far in the new clone. The first turn detaches the
            // block from its parent; later ones take the previous clone out of unplaced. That must
            // happen before unplaced is assigned again, or the previous clone would be destroyed.
            std::unique_ptr<TZendraHtmlNode> moved = TakeNode(lastNode, unplaced);
            cloneRaw->AppendChild(std::move(moved));
            unplaced = std::move(clone);
            lastNode = cloneRaw;
        }
        // g.
        commonAncestor->AppendChild(TakeNode(lastNode, unplaced));
        // h.
        std::unique_ptr<TZendraHtmlNode> clone = formatting->Clone();
        // The block's children move before the clone is appended to the block. In the other order
        // the clone would be among the children being moved into itself.
        clone->MoveChildrenFrom(furthest);
        TZendraHtmlNode *cloneRaw = furthest->AppendChild(std::move(clone));
        // i.
        formattingIndex = IndexOfActiveFormatting(formatting);
        ActiveFormatting.erase(ActiveFormatting.begin() + formattingIndex);
        // Erasing an earlier entry moves the bookmark down by one. For <b><i><p>x</b> the list is
        // b, i and the bookmark is 2; without b it becomes 1, and the result is the clone of i
        // followed by the clone of b.
        if (bookmark > formattingIndex)
            --bookmark;
        bookmark = std::min(bookmark, int(ActiveFormatting.size()));
        ActiveFormatting.insert(ActiveFormatting.begin() + bookmark, cloneRaw);
        // j.
        RemoveFromStack(formatting);
        // Looked up afresh, because removals have shifted the stack. The clone goes directly above
        // the block, matching its place in the tree: html, body, b, p becomes html, body, p, b.
        int at = IndexOnStack(furthest);
        if (at < 0)
            OpenElements.push_back(cloneRaw);
        else
            OpenElements.insert(OpenElements.begin() + at + 1, cloneRaw);
    }
}

// Foreign content.

bool TZendraTreeBuilder::IsMathMlTextIntegrationPoint(const TZendraHtmlNode *node) {
    if (node->Namespace != nsMathMl)
        return false;
    int32_t tag = node->TagId;
    return tag == zsid_mi || tag == zsid_mo || tag == zsid_mn || tag == zsid_ms || tag == zsid_mtext;
}

bool TZendraTreeBuilder::IsHtmlIntegrationPoint(const TZendraHtmlNode *node) {
    // The namespace is tested along with the tag, since an HTML title has the same tag id as an
    // SVG one.
    if (node->Namespace == nsSvg)
        return node->TagId == zsid_foreignobject || node->TagId == zsid_desc || node->TagId == zsid_title;
    if (node->Namespace == nsMathMl && node->TagId == zsid_annotation_xml) {
        // The value is compared without regard to case, so "Text/HTML" counts too.
        std::string encoding = AsciiLowerCase(node->GetAttribute("encoding"));
        return encoding == "text/html" || encoding == "application/xhtml+xml";
    }
    return false;
}

void TZendraTreeBuilder::AdjustSvgAttributes(std::vector<TZendraHtmlAttribute> &attributes) {
    // Gives viewbox its proper spelling, viewBox. The cheap length test spares most of the text
    // comparisons, and names not in the table are left as they are.
    for (TZendraHtmlAttribute &a : attributes)
        for (std::string_view name : kSvgAttributeNames)
            if (name.size() == a.Name.size() && SameTextAscii(name, a.Name)) {
                a.Name = name;
                break;
            }
}

void TZendraTreeBuilder::AdjustMathMlAttributes(std::vector<TZendraHtmlAttribute> &attributes) {
    for (TZendraHtmlAttribute &a : attributes)
        if (a.Name == "definitionurl")
            a.Name = "definitionURL";
}

// Foreign attributes keep their prefixed, lower-cased names and carry no namespace.
void TZendraTreeBuilder::AdjustForeignAttributes(std::vector<TZendraHtmlAttribute> &) {}

// Changes the token's own attributes, so it has to do so before InsertElement uses the token. In
// foreign content the self-closing slash really closes: <path/> is popped at once.
void TZendraTreeBuilder::InsertForeignElement(TZendraNamespace ns) {
    if (ns == nsMathMl)
        AdjustMathMlAttributes(Token.Attributes);
    else
        AdjustSvgAttributes(Token.Attributes);
    AdjustForeignAttributes(Token.Attributes);
    InsertElement(ns);
    if (Token.SelfClosing)
        PopCurrentNode();
}

void TZendraTreeBuilder::ProcessForeignContent() {
    switch (Token.Kind) {
    case tkCharacter:
        AppendCharacter();
        // Null characters and whitespace do not count as content that would rule out a later
        // frameset.
        if (Token.CodePoint != 0 && !IsWhitespaceToken())
            FramesetOk = false;
        break;
    case tkComment:
        InsertComment();
        break;
    case tkDoctype:
        break;
    case tkStartTag:
        if (kForeignBreakoutTags.Has(TokenTag) || (TokenTag == zsid_font && HasFontBreakoutAttribute(Token))) {
            // Leaves foreign content up to the nearest HTML element or integration point, where
            // HTML rules apply again. For <svg><g><p> both g and svg are popped, and p is then run
            // again as HTML.
            while (CurrentNode() && CurrentNode()->Namespace != nsHtml &&
                   !IsMathMlTextIntegrationPoint(CurrentNode()) && !IsHtmlIntegrationPoint(CurrentNode()))
                PopCurrentNode();
            Reprocess = true;
        } else {
            // The new element inherits its namespace from the node it is nested in, so a <g>
            // within svg is an SVG element.
            InsertForeignElement(AdjustedCurrentNode()->Namespace);
        }
        break;
    case tkEndTag: {
        if (SameTextAscii(CurrentNode()->Name, Token.Name)) {
            PopCurrentNode();
            break;
        }
        // Starts one below the top, which was compared just above. With html, body, svg, g on the
        // stack, </svg> matches at index 2 and cuts the stack back to html, body.
        for (size_t i = OpenElements.size() - 1; i-- > 0;) {
            TZendraHtmlNode *node = OpenElements[i];
            if (node->Namespace == nsHtml) {
                // An HTML element was reached before any match, so the current mode's rules
                // decide. They are called directly because the current node is still foreign.
                ProcessInMode();
                break;
            }
            if (SameTextAscii(node->Name, Token.Name)) {
                OpenElements.resize(i);
                break;
            }
        }
        break;
    }
    case tkEndOfFile:
        break;
    }
    // The switch may have moved the current node into or out of foreign content, and CDATA
    // sections are recognised only there.
    UpdateCdataAllowed();
}

} // namespace zendra
