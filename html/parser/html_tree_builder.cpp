// The tree builder's main loop, token dispatch, text and element insertion, the stack of open
// elements with its scopes, and resetting the insertion mode.
#include "html_tree_builder.h"

#include <algorithm>
#include <unordered_set>

#include "html_tree_builder_sets.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Takes a code point as well as a byte, so IsWhitespaceToken can pass a token's CodePoint
// directly. Vertical tab and no-break space do not count.
bool IsHtmlSpace(int32_t c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Holds for an empty string too; FlushPendingText has already returned by then if there is no
// text.
bool IsAllSpace(std::string_view s) {
    for (char c : s)
        if (!IsHtmlSpace(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Tags that still pass the depth filter between 512 and 520 open elements: they hold no markup.
constexpr TZendraTagSet kDepthExemptTags{
    zsid_area,  zsid_base,   zsid_basefont, zsid_bgsound, zsid_br,       zsid_col,      zsid_embed,
    zsid_hr,    zsid_img,    zsid_image,    zsid_input,   zsid_keygen,   zsid_link,     zsid_meta,
    zsid_param, zsid_source, zsid_track,    zsid_wbr,     zsid_style,    zsid_script,   zsid_textarea,
    zsid_title, zsid_xmp,    zsid_iframe,   zsid_noembed, zsid_noframes, zsid_plaintext};

// Elements that GenerateImpliedEndTags may close without an end tag of their own.
constexpr TZendraTagSet kImpliedEndTags{zsid_dd, zsid_dt, zsid_li, zsid_optgroup, zsid_option,
                                        zsid_p,  zsid_rb, zsid_rp, zsid_rt,       zsid_rtc};

// Shared by the default, button and list item scopes; table scope has its own shorter list in
// IsScopeBoundary.
constexpr TZendraTagSet kScopeHtmlBoundaries{zsid_applet, zsid_caption, zsid_html,   zsid_table,   zsid_td,
                                             zsid_th,     zsid_marquee, zsid_object, zsid_template};
constexpr TZendraTagSet kScopeMathMlBoundaries{zsid_mi, zsid_mo, zsid_mn, zsid_ms, zsid_mtext, zsid_annotation_xml};
constexpr TZendraTagSet kScopeSvgBoundaries{zsid_foreignobject, zsid_desc, zsid_title};

} // namespace

std::unique_ptr<TZendraHtmlNode> ParseHtml(std::string text) {
    TZendraTreeBuilder builder(std::move(text));
    return builder.Run();
}

TZendraTreeBuilder::TZendraTreeBuilder(std::string text)
    : Tokenizer(std::move(text)), Document(std::make_unique<TZendraHtmlNode>(nkDocument)) {
    OpenElements.reserve(64);
}

TZendraTreeBuilder::~TZendraTreeBuilder() = default;

std::unique_ptr<TZendraHtmlNode> TZendraTreeBuilder::Run() {
    int endOfFileRuns = 0;
    for (;;) {
        // After a pass that set Reprocess, the same token goes round again, usually under a new
        // mode, with any new name that SetTokenName gave it.
        if (!Reprocess) {
            Tokenizer.NextToken(Token);
            TokenTag = Token.Kind == tkStartTag || Token.Kind == tkEndTag ? HtmlTagId(Token.Name) : -1;
        }
        Reprocess = false;
        // Reprocess is already cleared here, so a dropped tag is simply followed by the next
        // token.
        if ((Token.Kind == tkStartTag || Token.Kind == tkEndTag) && !FilterDeepNesting())
            continue;
        // The flag lasts for one token that reaches this point: in "<pre>\n\nx" the first newline
        // is swallowed and the second is kept, while any other token clears the flag and is
        // processed as usual.
        if (SkipNextNewline) {
            SkipNextNewline = false;
            if (Token.Kind == tkCharacter && Token.CodePoint == '\n')
                continue;
        }
        ProcessToken();
        UpdateCdataAllowed();
        // End of file may need several passes, as modes hand it on by setting Reprocess. The
        // counter goes up only on passes that ask for another, and it ends the loop even if a mode
        // would keep asking.
        if (Token.Kind == tkEndOfFile && (!Reprocess || ++endOfFileRuns >= kMaxEndOfFileRuns))
            break;
    }
    Reprocess = false;
    // Must come before the stack is cleared, because the target of the text is found through
    // CurrentNode.
    FlushPendingText();
    // These are plain pointers into the tree, which the caller is about to own, so none is kept.
    OpenElements.clear();
    ActiveFormatting.clear();
    HeadElement = FormElement = nullptr;
    return std::move(Document);
}

// Returns false when the tag is to be dropped. With 512 elements open, a div start tag is dropped
// and its name recorded; the div end tag that follows matches the record and is dropped too, so it
// cannot close a div that was really opened.
bool TZendraTreeBuilder::FilterDeepNesting() {
    size_t open = OpenElements.size();
    if (open < kMaxOpenElements) {
        DroppedCount = 0;
        return true;
    }
    if (Token.Kind == tkStartTag) {
        if (open < kMaxOpenVoidElements && kDepthExemptTags.Has(TokenTag))
            return true;
        // Once the record is full, further start tags are still dropped, but their end tags are no
        // longer recognised here.
        if (DroppedCount < int32_t(kMaxDroppedTags))
            DroppedTags[DroppedCount++] = Token.Name;
        return false;
    }
    // The newest match wins, and the names recorded after it are forgotten with it. After dropped
    // div, span and b, a span end tag matches at k = 1 and leaves only div. An end tag without a
    // match goes through, so that it can close open elements and bring the depth down.
    for (int32_t k = DroppedCount - 1; k >= 0; --k) {
        if (DroppedTags[k] == Token.Name) {
            DroppedCount = k;
            return false;
        }
    }
    return true;
}

// Decides by the current node whether the foreign content rules or the insertion mode get the
// token. In "<svg><p>" the p start tag goes to the foreign rules; in "<math><mi><b>" the b start
// tag goes to the mode, because mi is a text integration point.
bool TZendraTreeBuilder::GoesToForeignContent() const {
    const TZendraHtmlNode *node = AdjustedCurrentNode();
    if (!node || node->Namespace == nsHtml || Token.Kind == tkEndOfFile)
        return false;
    if (Token.Kind == tkStartTag) {
        if (IsMathMlTextIntegrationPoint(node) && TokenTag != zsid_mglyph && TokenTag != zsid_malignmark)
            return false;
        if (TokenTag == zsid_svg && node->Namespace == nsMathMl && node->TagId == zsid_annotation_xml)
            return false;
    }
    if ((Token.Kind == tkStartTag || Token.Kind == tkCharacter) && IsHtmlIntegrationPoint(node))
        return false;
    if (Token.Kind == tkCharacter && IsMathMlTextIntegrationPoint(node))
        return false;
    // End tags, comments and doctypes reach this line whenever the current node is foreign, even
    // at an integration point.
    return true;
}

void TZendraTreeBuilder::ProcessToken() {
    // Characters keep gathering so that a run of them becomes one text node. A comment is left to
    // InsertCommentInto, which flushes for itself.
    if (Token.Kind != tkCharacter && Token.Kind != tkComment)
        FlushPendingText();
    if (GoesToForeignContent())
        ProcessForeignContent();
    else
        ProcessInMode();
}

void TZendraTreeBuilder::ProcessInMode() {
    // Each mode has a case and there is no default, so a compiler can warn about a new mode
    // without one; its tokens would otherwise vanish silently.
    switch (Mode) {
    case imInitial:
        return ProcessInitial();
    case imBeforeHtml:
        return ProcessBeforeHtml();
    case imBeforeHead:
        return ProcessBeforeHead();
    case imInHead:
        return ProcessInHead();
    case imInHeadNoscript:
        return ProcessInHeadNoscript();
    case imAfterHead:
        return ProcessAfterHead();
    case imInBody:
        return ProcessInBody();
    case imText:
        return ProcessText();
    case imInTable:
        return ProcessInTable();
    case imInTableText:
        return ProcessInTableText();
    case imInCaption:
        return ProcessInCaption();
    case imInColumnGroup:
        return ProcessInColumnGroup();
    case imInTableBody:
        return ProcessInTableBody();
    case imInRow:
        return ProcessInRow();
    case imInCell:
        return ProcessInCell();
    case imInSelect:
        return ProcessInSelect();
    case imInSelectInTable:
        return ProcessInSelectInTable();
    case imInTemplate:
        return ProcessInTemplate();
    case imAfterBody:
        return ProcessAfterBody();
    case imInFrameset:
        return ProcessInFrameset();
    case imAfterFrameset:
        return ProcessAfterFrameset();
    case imAfterAfterBody:
        return ProcessAfterAfterBody();
    case imAfterAfterFrameset:
        return ProcessAfterAfterFrameset();
    }
}

// Runs after each processed token, because the tokenizer must know before it reads on whether a
// CDATA section may start, which depends on the namespace of the node that is now current.
void TZendraTreeBuilder::UpdateCdataAllowed() {
    const TZendraHtmlNode *node = AdjustedCurrentNode();
    Tokenizer.SetCdataAllowed(node && node->Namespace != nsHtml);
}

bool TZendraTreeBuilder::IsWhitespaceToken() const {
    return Token.Kind == tkCharacter && IsHtmlSpace(Token.CodePoint);
}

// Keeps TokenTag in step with the name; changing Token.Name alone would leave the dispatch on the
// old id.
void TZendraTreeBuilder::SetTokenName(std::string_view name) {
    Token.Name = name;
    TokenTag = HtmlTagId(name);
}

bool TZendraTreeBuilder::TokenIsHiddenInput() const {
    // The first type attribute decides, whatever follows it.
    for (const TZendraHtmlAttribute &a : Token.Attributes)
        if (a.Name == "type")
            return SameTextAscii(a.Value, "hidden");
    return false;
}

void TZendraTreeBuilder::MergeAttributesInto(TZendraHtmlNode *element) {
    if (Token.Attributes.empty())
        return;
    // A set of the names present keeps repeated html or body tags with long lists linear.
    std::unordered_set<std::string> present;
    present.reserve(element->Attributes.size());
    for (const TZendraHtmlAttribute &a : element->Attributes)
        present.insert(a.Name);
    // Attributes already on the element win. With lang="en" on the element, a token with lang="fr"
    // and class="x" adds only class.
    for (const TZendraHtmlAttribute &a : Token.Attributes)
        if (present.insert(a.Name).second)
            element->Attributes.push_back(a);
}

// Text.

void TZendraTreeBuilder::AppendCharacter() {
    if (Token.CodePoint == 0)
        AppendPendingText("\xEF\xBF\xBD");
    else
        AppendPendingText(Token.Data);
}

bool TZendraTreeBuilder::FosterParentingApplies() const {
    // The flag alone is not enough: once a misplaced element is itself the current node, its
    // content goes into it in the normal way.
    const TZendraHtmlNode *current = CurrentNode();
    return FosterParenting && current && kTableContextTags.Has(current->TagId);
}

void TZendraTreeBuilder::FlushPendingText() {
    if (PendingText.empty())
        return;
    TZendraHtmlNode *target = CurrentNode();
    TZendraHtmlNode *before = nullptr;
    if (!target)
        target = Document.get();
    else if (FosterParentingApplies())
        AppropriateFosterParent(target, before);
    // Text joins a text node that is already last in the target, so separate flushes do not split
    // it. Text placed before a table does not take this path and gets a node of its own.
    if (!before && !target->Children.empty()) {
        TZendraHtmlNode *last = target->Children.back().get();
        if (last->Kind == nkText || last->Kind == nkWhitespace) {
            last->Data += PendingText;
            // A whitespace node turns into a text node as soon as other characters join it; a text
            // node never turns back.
            if (last->Kind == nkWhitespace && !IsAllSpace(PendingText))
                last->Kind = nkText;
            PendingText.clear();
            return;
        }
    }
    auto node = std::make_unique<TZendraHtmlNode>(IsAllSpace(PendingText) ? nkWhitespace : nkText);
    node->Data = std::move(PendingText);
    // A moved-from string has no specified content, so it is emptied explicitly before new text is
    // gathered.
    PendingText.clear();
    if (before)
        target->InsertBefore(std::move(node), before);
    else
        target->AppendChild(std::move(node));
}

// Finds the place for content that may not stand inside a table. One pass from the top of the
// stack notes the innermost table and the innermost template. A null before on return means that
// target has no particular child to insert in front of.
void TZendraTreeBuilder::AppropriateFosterParent(TZendraHtmlNode *&target, TZendraHtmlNode *&before) const {
    int table = -1, templ = -1;
    for (int i = int(OpenElements.size()) - 1; i >= 0 && (table < 0 || templ < 0); --i) {
        int32_t tag = OpenElements[size_t(i)]->TagId;
        if (tag == zsid_table && table < 0)
            table = i;
        else if (tag == zsid_template && templ < 0)
            templ = i;
    }
    before = nullptr;
    // The template wins if it was opened after the table. For html, body, table, template the
    // target is the template; for html, body, template, table it is the table's parent, with the
    // new node going in front of the table.
    if (templ >= 0 && (table < 0 || templ > table)) {
        target = OpenElements[size_t(templ)];
    } else if (table < 0) {
        target = OpenElements.front();
    } else if (TZendraHtmlNode *parent = OpenElements[size_t(table)]->Parent) {
        target = parent;
        before = OpenElements[size_t(table)];
    } else {
        // The table is on the stack but no longer in the tree, so the element opened just before
        // it takes the content. The index stays valid because entry 0 is the html element.
        target = OpenElements[size_t(table) - 1];
    }
}

// Elements and comments.

TZendraHtmlNode *TZendraTreeBuilder::InsertNode(std::unique_ptr<TZendraHtmlNode> node) {
    TZendraHtmlNode *current = CurrentNode();
    TZendraHtmlNode *inserted;
    if (!current) {
        inserted = Document->AppendChild(std::move(node));
    } else if (FosterParentingApplies()) {
        TZendraHtmlNode *target, *before;
        AppropriateFosterParent(target, before);
        inserted = target->InsertBefore(std::move(node), before);
    } else {
        inserted = current->AppendChild(std::move(node));
    }
    // The node becomes the current node even when foster parenting put it elsewhere, so stack
    // order can differ from nesting in the tree. Callers that insert void elements pop it again at
    // once.
    OpenElements.push_back(inserted);
    return inserted;
}

TZendraHtmlNode *TZendraTreeBuilder::InsertElement(TZendraNamespace ns) {
    // Earlier text must be placed while the old current node is still on top; in "a<b>c" the "a"
    // would otherwise end up inside b. ProcessToken does not flush for character tokens, so this
    // cannot rely on it.
    FlushPendingText();
    auto node = std::make_unique<TZendraHtmlNode>(nkElement);
    node->Name = Token.Name;
    node->TagId = int16_t(TokenTag);
    node->Namespace = ns;
    // Copied, not moved, because the token is still read after the insertion, for example by
    // TokenIsHiddenInput.
    node->Attributes = Token.Attributes;
    return InsertNode(std::move(node));
}

TZendraHtmlNode *TZendraTreeBuilder::InsertElementByName(std::string_view name) {
    FlushPendingText();
    return InsertNode(TZendraHtmlNode::CreateElement(name, nsHtml));
}

void TZendraTreeBuilder::InsertCommentInto(TZendraHtmlNode *parent) {
    // The flush goes by the current node, not by parent, so pending text keeps its own place even
    // when the comment goes elsewhere.
    FlushPendingText();
    auto node = std::make_unique<TZendraHtmlNode>(nkComment);
    node->Data = Token.Data;
    parent->AppendChild(std::move(node));
}

void TZendraTreeBuilder::InsertComment() {
    TZendraHtmlNode *current = CurrentNode();
    InsertCommentInto(current ? current : Document.get());
}

// The stack of open elements.

void TZendraTreeBuilder::PopCurrentNode() {
    // Text gathered for the current node belongs to it, even when a character token pops it.
    FlushPendingText();
    if (!OpenElements.empty())
        OpenElements.pop_back();
}

// Pops up to and including the nearest HTML element with this tag, and empties the stack if there
// is none, so callers first check that one is in scope. Unlike PopCurrentNode it does not flush;
// pending text must already have been placed.
void TZendraTreeBuilder::PopUntil(int32_t tag) {
    while (!OpenElements.empty()) {
        TZendraHtmlNode *node = OpenElements.back();
        OpenElements.pop_back();
        if (node->IsHtml(tag))
            return;
    }
}

// Like PopUntil, but matches one particular node, and likewise empties the stack if that node is
// not on it.
void TZendraTreeBuilder::PopUntilNode(const TZendraHtmlNode *node) {
    while (!OpenElements.empty()) {
        TZendraHtmlNode *popped = OpenElements.back();
        OpenElements.pop_back();
        if (popped == node)
            return;
    }
}

// Elements opened after the node stay open, and the tree itself is not changed. A node that is not
// on the stack is ignored.
void TZendraTreeBuilder::RemoveFromStack(const TZendraHtmlNode *node) {
    int at = IndexOnStack(node);
    if (at >= 0)
        OpenElements.erase(OpenElements.begin() + at);
}

int TZendraTreeBuilder::IndexOnStack(const TZendraHtmlNode *node) const {
    for (int i = int(OpenElements.size()) - 1; i >= 0; --i)
        if (OpenElements[size_t(i)] == node)
            return i;
    return -1;
}

// With html, body, table, tbody, tr open, this leaves html, body, table. The html entry keeps the
// root from being popped, and the namespace test keeps a foreign element with the same tag id from
// stopping the loop.
void TZendraTreeBuilder::ClearStackBackToTable() {
    static constexpr TZendraTagSet names{zsid_table, zsid_template, zsid_html};
    while (CurrentNode() && (CurrentNode()->Namespace != nsHtml || !names.Has(CurrentNode()->TagId)))
        PopCurrentNode();
}

void TZendraTreeBuilder::ClearStackBackToTableBody() {
    static constexpr TZendraTagSet names{zsid_tbody, zsid_tfoot, zsid_thead, zsid_template, zsid_html};
    while (CurrentNode() && (CurrentNode()->Namespace != nsHtml || !names.Has(CurrentNode()->TagId)))
        PopCurrentNode();
}

void TZendraTreeBuilder::ClearStackBackToTableRow() {
    static constexpr TZendraTagSet names{zsid_tr, zsid_template, zsid_html};
    while (CurrentNode() && (CurrentNode()->Namespace != nsHtml || !names.Has(CurrentNode()->TagId)))
        PopCurrentNode();
}

// Looks through the whole stack and ignores scope boundaries, unlike the scope tests below.
bool TZendraTreeBuilder::IsOnStack(int32_t tag) const {
    for (const TZendraHtmlNode *node : OpenElements)
        if (node->IsHtml(tag))
            return true;
    return false;
}

// Stops at the first current node that is not in the set or is the excepted tag. With ul, li, p
// open and li excepted, only p is popped.
void TZendraTreeBuilder::GenerateImpliedEndTags(int32_t except) {
    while (CurrentNode() && kImpliedEndTags.Has(CurrentNode()->TagId) && CurrentNode()->TagId != except)
        PopCurrentNode();
}

// Expects a p in button scope. Formatting elements above the p are popped with it but stay in
// ActiveFormatting, so ReconstructActiveFormatting can open them again in the next block.
void TZendraTreeBuilder::ClosePElement() {
    GenerateImpliedEndTags(zsid_p);
    PopUntil(zsid_p);
}

void TZendraTreeBuilder::CloseTheCell() {
    // The caller must make sure that a cell is open, since th is assumed without a test when no td
    // is in table scope.
    int32_t cell = HasElementInTableScope(zsid_td) ? zsid_td : zsid_th;
    GenerateImpliedEndTags();
    PopUntil(cell);
    // Formatting opened inside the cell must not be reopened in the next one.
    ClearActiveFormattingToMarker();
    Mode = imInRow;
}

bool TZendraTreeBuilder::IsScopeBoundary(const TZendraHtmlNode *node, Scope scope) {
    int32_t tag = node->TagId;
    switch (node->Namespace) {
    case nsMathMl:
        return scope != Scope::Table && kScopeMathMlBoundaries.Has(tag);
    case nsSvg:
        return scope != Scope::Table && kScopeSvgBoundaries.Has(tag);
    case nsHtml:
        break;
    }
    switch (scope) {
    case Scope::Table:
        return tag == zsid_html || tag == zsid_table || tag == zsid_template;
    case Scope::Button:
        // The extra button boundary is why the second p in "<p><button><p>" does not close the
        // first.
        return tag == zsid_button || kScopeHtmlBoundaries.Has(tag);
    case Scope::ListItem:
        return tag == zsid_ol || tag == zsid_ul || kScopeHtmlBoundaries.Has(tag);
    case Scope::Default:
        break;
    }
    return kScopeHtmlBoundaries.Has(tag);
}

bool TZendraTreeBuilder::HasElementInSpecificScope(int32_t tag, Scope scope) const {
    for (size_t i = OpenElements.size(); i-- > 0;) {
        const TZendraHtmlNode *node = OpenElements[i];
        // The match is tested before the boundary, so an element that is itself a boundary can be
        // found, such as a table in table scope.
        if (node->IsHtml(tag))
            return true;
        if (IsScopeBoundary(node, scope))
            return false;
    }
    return false;
}

// Works the other way round from the other scopes: everything except optgroup and option is a
// boundary.
bool TZendraTreeBuilder::HasElementInSelectScope(int32_t tag) const {
    for (size_t i = OpenElements.size(); i-- > 0;) {
        const TZendraHtmlNode *node = OpenElements[i];
        if (node->IsHtml(tag))
            return true;
        if (node->Namespace != nsHtml || (node->TagId != zsid_optgroup && node->TagId != zsid_option))
            return false;
    }
    return false;
}

// Derives the mode from the stack alone: the innermost HTML element that implies a mode decides,
// and the rest are passed over.
void TZendraTreeBuilder::ResetInsertionMode() {
    for (size_t i = OpenElements.size(); i-- > 0;) {
        const TZendraHtmlNode *node = OpenElements[i];
        bool last = i == 0;
        if (node->Namespace != nsHtml) {
            if (last)
                break;
            continue;
        }
        switch (node->TagId) {
        case zsid_select:
            if (!last) {
                // A table further out selects the variant for tables, unless a template lies
                // between. With table, tr, td, select open the mode becomes imInSelectInTable.
                for (size_t j = i; j-- > 0;) {
                    const TZendraHtmlNode *ancestor = OpenElements[j];
                    if (ancestor->Namespace != nsHtml)
                        continue;
                    if (ancestor->TagId == zsid_template)
                        break;
                    if (ancestor->TagId == zsid_table) {
                        Mode = imInSelectInTable;
                        return;
                    }
                }
            }
            Mode = imInSelect;
            return;
        case zsid_td:
        case zsid_th:
            if (last)
                break;
            Mode = imInCell;
            return;
        case zsid_tr:
            Mode = imInRow;
            return;
        case zsid_tbody:
        case zsid_thead:
        case zsid_tfoot:
            Mode = imInTableBody;
            return;
        case zsid_caption:
            Mode = imInCaption;
            return;
        case zsid_colgroup:
            Mode = imInColumnGroup;
            return;
        case zsid_table:
            Mode = imInTable;
            return;
        case zsid_template:
            Mode = TemplateModes.empty() ? imInTemplate : TemplateModes.back();
            return;
        case zsid_head:
            Mode = last ? imInBody : imInHead;
            return;
        case zsid_body:
            Mode = imInBody;
            return;
        case zsid_frameset:
            Mode = imInFrameset;
            return;
        case zsid_html:
            // Under html alone, a head that was already made means parsing goes on after it.
            Mode = HeadElement ? imAfterHead : imBeforeHead;
            return;
        default:
            break;
        }
        // A break inside the switch leaves only the switch, so the bottom of the stack needs this
        // test to end the loop.
        if (last)
            break;
    }
    Mode = imInBody;
}

void TZendraTreeBuilder::ProcessRawText(TZendraTokenizerState state) {
    // The element goes in under the old mode. OriginalMode is then saved before Mode changes, as
    // the other order would store imText and lose the mode to return to.
    InsertElement(nsHtml);
    Tokenizer.SetState(state);
    OriginalMode = Mode;
    Mode = imText;
}

} // namespace zendra
