// The table modes (in table, in table text, in caption, in column group, in table body, in row,
// in cell), the select modes and in template.
#include "html_tree_builder.h"
#include "html_tree_builder_sets.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// The three row groups, which the table modes treat alike. Unlike kTableContextTags this leaves
// out table and tr, so it can stand for "a section" in the end tag checks.
constexpr TZendraTagSet kTableSectionTags{zsid_tbody, zsid_tfoot, zsid_thead};

// Start tags that end a caption, a row or a cell and are then seen again.
constexpr TZendraTagSet kTableStructureStartTags{zsid_caption, zsid_col, zsid_colgroup, zsid_tbody, zsid_td,
                                                 zsid_tfoot,   zsid_th,  zsid_thead,    zsid_tr};

// The five characters HTML counts as whitespace. A no-break space or a vertical tab is not among
// them, so either one makes table text count as non-space.
bool IsSpace(int32_t c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

} // namespace

// Besides its own mode this serves as the fallback of ProcessInTableBody and ProcessInRow, so Mode
// may be any of the three on entry. Branches that leave Mode alone return to the caller's mode.
void TZendraTreeBuilder::ProcessInTable() {
    int32_t tag = TokenTag;
    // Content that does not belong in a table is handled by the body rules with foster parenting
    // on. The flag is cleared straight afterwards so that it covers this one token and not the
    // legitimate table content that follows.
    auto anythingElse = [this] {
        FosterParenting = true;
        ProcessInBody();
        FosterParenting = false;
    };
    switch (Token.Kind) {
    case tkCharacter:
        // Text directly inside a table part cannot be placed until the whole run is known, so
        // nothing is inserted yet. The character stays unconsumed and is dispatched again, which
        // makes it the first one ProcessInTableText collects.
        if (kTableContextTags.Has(CurrentNode()->TagId)) {
            PendingTableText.clear();
            PendingTableTextHasNonSpace = false;
            // Saved before Mode is overwritten, and not assumed to be imInTable, because the text
            // may have come here from a table body or a row.
            OriginalMode = Mode;
            Mode = imInTableText;
            Reprocess = true;
        } else {
            anythingElse();
        }
        return;
    case tkComment:
        InsertComment();
        return;
    case tkDoctype:
        return;
    case tkEndOfFile:
        ProcessInBody();
        return;
    case tkStartTag:
        if (tag == zsid_caption) {
            ClearStackBackToTable();
            // The marker separates formatting elements opened inside the caption from those
            // outside. ProcessInCaption clears back to it when the caption closes, so the two must
            // stay paired.
            PushMarker();
            InsertElement(nsHtml);
            Mode = imInCaption;
        } else if (tag == zsid_colgroup) {
            ClearStackBackToTable();
            InsertElement(nsHtml);
            Mode = imInColumnGroup;
        } else if (tag == zsid_col) {
            ClearStackBackToTable();
            // A col without a colgroup gets one made up; the col token itself is then inserted by
            // ProcessInColumnGroup.
            InsertElementByName("colgroup");
            Mode = imInColumnGroup;
            Reprocess = true;
        } else if (kTableSectionTags.Has(tag)) {
            ClearStackBackToTable();
            InsertElement(nsHtml);
            Mode = imInTableBody;
        } else if (tag == zsid_td || tag == zsid_th || tag == zsid_tr) {
            ClearStackBackToTable();
            // Missing levels are supplied one per pass. For a td directly in a table, this adds
            // tbody, ProcessInTableBody then adds tr, and ProcessInRow at last inserts the td,
            // with the same token dispatched three times.
            InsertElementByName("tbody");
            Mode = imInTableBody;
            Reprocess = true;
        } else if (tag == zsid_table) {
            // A table start tag directly inside a table closes the open one and is then seen
            // again, so the new table does not nest in the old. With no table in scope the token
            // is dropped.
            if (HasElementInTableScope(zsid_table)) {
                PopUntil(zsid_table);
                ResetInsertionMode();
                Reprocess = true;
            }
        } else if (tag == zsid_style || tag == zsid_script || tag == zsid_template) {
            ProcessInHead();
        } else if (tag == zsid_input && TokenIsHiddenInput()) {
            // A hidden input shows nothing, so it may stay inside the table. It takes no content
            // and is popped at once; other input types go through foster parenting below.
            InsertElement(nsHtml);
            PopCurrentNode();
        } else if (tag == zsid_form) {
            // One form at a time, and none here while a template is open. The form is popped
            // immediately and so gets no content from the stack; FormElement is what remembers it.
            if (FormElement || IsOnStack(zsid_template))
                return;
            FormElement = InsertElement(nsHtml);
            PopCurrentNode();
        } else {
            anythingElse();
        }
        return;
    case tkEndTag:
        if (tag == zsid_table) {
            if (HasElementInTableScope(zsid_table)) {
                PopUntil(zsid_table);
                ResetInsertionMode();
            }
        } else if (tag == zsid_template) {
            ProcessInHead();
        } else if (tag == zsid_body || tag == zsid_caption || tag == zsid_col || tag == zsid_colgroup ||
                   tag == zsid_html || tag == zsid_tbody || tag == zsid_td || tag == zsid_tfoot || tag == zsid_th ||
                   tag == zsid_thead || tag == zsid_tr) {
            return;
        } else {
            anythingElse();
        }
        return;
    }
}

// Gathers a run of characters and decides where it goes only when some other token ends the run.
// One non-space character anywhere in the run changes the treatment of all of it.
void TZendraTreeBuilder::ProcessInTableText() {
    if (Token.Kind == tkCharacter) {
        // A NUL is dropped without ending the run or marking it as non-space.
        if (Token.CodePoint == 0)
            return;
        PendingTableText += Token.Data;
        if (!IsSpace(Token.CodePoint))
            PendingTableTextHasNonSpace = true;
        return;
    }
    if (!PendingTableText.empty()) {
        // A run such as "\n  " is only appended and stays in the table as ordinary text. A run
        // such as "  x" is flushed at once, spaces included, because the flush has to happen while
        // FosterParenting is still on.
        AppendPendingText(PendingTableText);
        if (PendingTableTextHasNonSpace) {
            FosterParenting = true;
            FlushPendingText();
            FosterParenting = false;
        }
    }
    PendingTableText.clear();
    // The token that ended the run has not been handled yet, so it goes back to the mode that was
    // active before the text.
    Mode = OriginalMode;
    Reprocess = true;
}

void TZendraTreeBuilder::ProcessInCaption() {
    int32_t tag = TokenTag;
    // Returns false and changes nothing when no caption is in table scope. Callers ask for
    // reprocessing only on true; otherwise the token would come back to this same mode without
    // end.
    auto closeCaption = [this] {
        if (!HasElementInTableScope(zsid_caption))
            return false;
        GenerateImpliedEndTags();
        PopUntil(zsid_caption);
        ClearActiveFormattingToMarker();
        Mode = imInTable;
        return true;
    };
    if (IsEnd(zsid_caption)) {
        closeCaption();
    } else if ((Token.Kind == tkStartTag && kTableStructureStartTags.Has(tag)) || IsEnd(zsid_table)) {
        // For a tr start tag inside a caption, the caption is closed and ProcessInTable then sees
        // the tr. A table end tag likewise closes first the caption and then the table.
        if (closeCaption())
            Reprocess = true;
    } else if (Token.Kind == tkEndTag &&
               (tag == zsid_body || tag == zsid_col || tag == zsid_colgroup || tag == zsid_html ||
                kTableSectionTags.Has(tag) || tag == zsid_td || tag == zsid_th || tag == zsid_tr)) {
        return;
    } else {
        ProcessInBody();
    }
}

void TZendraTreeBuilder::ProcessInColumnGroup() {
    int32_t tag = TokenTag;
    if (IsWhitespaceToken()) {
        AppendCharacter();
    } else if (Token.Kind == tkComment) {
        InsertComment();
    } else if (Token.Kind == tkDoctype) {
        return;
    } else if (IsStart(zsid_html) || Token.Kind == tkEndOfFile) {
        ProcessInBody();
    } else if (IsStart(zsid_col)) {
        InsertElement(nsHtml);
        PopCurrentNode();
    } else if (tag == zsid_template && (Token.Kind == tkStartTag || Token.Kind == tkEndTag)) {
        ProcessInHead();
    } else if (IsEnd(zsid_colgroup)) {
        // The current node need not be a colgroup: ProcessInTemplate also enters this mode with
        // the template itself on top. The end tag is then ignored.
        if (CurrentNode()->IsHtml(zsid_colgroup)) {
            PopCurrentNode();
            Mode = imInTable;
        }
    } else if (IsEnd(zsid_col)) {
        return;
    } else if (CurrentNode()->IsHtml(zsid_colgroup)) {
        PopCurrentNode();
        Mode = imInTable;
        Reprocess = true;
    }
}

void TZendraTreeBuilder::ProcessInTableBody() {
    int32_t tag = TokenTag;
    bool start = Token.Kind == tkStartTag, end = Token.Kind == tkEndTag;
    if (start && tag == zsid_tr) {
        ClearStackBackToTableBody();
        InsertElement(nsHtml);
        Mode = imInRow;
    } else if (start && (tag == zsid_th || tag == zsid_td)) {
        ClearStackBackToTableBody();
        // A cell without a row gets a tr made up, and ProcessInRow then inserts the cell from the
        // same token.
        InsertElementByName("tr");
        Mode = imInRow;
        Reprocess = true;
    } else if (end && kTableSectionTags.Has(tag)) {
        // The scope test uses the tag's own name, so a tfoot end tag inside an open tbody is
        // ignored and does not close the tbody.
        if (HasElementInTableScope(tag)) {
            ClearStackBackToTableBody();
            PopCurrentNode();
            Mode = imInTable;
        }
    } else if ((start &&
                (tag == zsid_caption || tag == zsid_col || tag == zsid_colgroup || kTableSectionTags.Has(tag))) ||
               (end && tag == zsid_table)) {
        // Whichever section is open gets closed: clearing the stack leaves it on top and the pop
        // removes it. In template content there may be none, and then the token is dropped.
        if (HasElementInTableScope(zsid_tbody) || HasElementInTableScope(zsid_thead) ||
            HasElementInTableScope(zsid_tfoot)) {
            ClearStackBackToTableBody();
            PopCurrentNode();
            Mode = imInTable;
            Reprocess = true;
        }
    } else if (end && (tag == zsid_body || tag == zsid_caption || tag == zsid_col || tag == zsid_colgroup ||
                       tag == zsid_html || tag == zsid_td || tag == zsid_th || tag == zsid_tr)) {
        return;
    } else {
        ProcessInTable();
    }
}

void TZendraTreeBuilder::ProcessInRow() {
    int32_t tag = TokenTag;
    bool start = Token.Kind == tkStartTag, end = Token.Kind == tkEndTag;
    // Clearing the stack leaves the tr on top, so the pop removes exactly the row. The result
    // tells the caller whether the mode moved on and the token may be seen again.
    auto closeRow = [this] {
        if (!HasElementInTableScope(zsid_tr))
            return false;
        ClearStackBackToTableRow();
        PopCurrentNode();
        Mode = imInTableBody;
        return true;
    };
    if (start && (tag == zsid_th || tag == zsid_td)) {
        ClearStackBackToTableRow();
        InsertElement(nsHtml);
        Mode = imInCell;
        // Keeps formatting opened outside the cell apart from formatting opened within it; closing
        // the cell clears back to this marker.
        PushMarker();
    } else if (end && tag == zsid_tr) {
        closeRow();
    } else if ((start && (tag == zsid_caption || tag == zsid_col || tag == zsid_colgroup ||
                          kTableSectionTags.Has(tag) || tag == zsid_tr)) ||
               (end && tag == zsid_table)) {
        // Closing works outward one level per pass. A table end tag closes the row here, the
        // section in ProcessInTableBody and the table in ProcessInTable, while a new tr stops
        // after the first step and opens the next row.
        if (closeRow())
            Reprocess = true;
    } else if (end && kTableSectionTags.Has(tag)) {
        // The named section must be open before the row is touched, so a stray section end tag
        // leaves the row as it is.
        if (HasElementInTableScope(tag) && closeRow())
            Reprocess = true;
    } else if (end && (tag == zsid_body || tag == zsid_caption || tag == zsid_col || tag == zsid_colgroup ||
                       tag == zsid_html || tag == zsid_td || tag == zsid_th)) {
        return;
    } else {
        ProcessInTable();
    }
}

void TZendraTreeBuilder::CloseCellAndReprocess() {
    if (HasElementInTableScope(zsid_td) || HasElementInTableScope(zsid_th)) {
        CloseTheCell();
        Reprocess = true;
        return;
    }
    // With no cell in scope the mode is worked out again from the stack. If that still gives
    // imInCell the token is dropped, because seeing it again would end up here forever.
    ResetInsertionMode();
    if (Mode != imInCell)
        Reprocess = true;
}

void TZendraTreeBuilder::ProcessInCell() {
    int32_t tag = TokenTag;
    bool start = Token.Kind == tkStartTag, end = Token.Kind == tkEndTag;
    if (end && (tag == zsid_td || tag == zsid_th)) {
        // A th end tag does not close a td: the element looked for is the one the tag names.
        if (HasElementInTableScope(tag)) {
            GenerateImpliedEndTags();
            PopUntil(tag);
            ClearActiveFormattingToMarker();
            Mode = imInRow;
        }
    } else if (start && kTableStructureStartTags.Has(tag)) {
        CloseCellAndReprocess();
    } else if (end && (tag == zsid_table || kTableSectionTags.Has(tag) || tag == zsid_tr)) {
        // Tested before closing anything, so an end tag for a part that is not open leaves the
        // cell alone. A tr end tag closes the cell here and then its row in ProcessInRow.
        if (HasElementInTableScope(tag))
            CloseCellAndReprocess();
    } else if (end && (tag == zsid_body || tag == zsid_caption || tag == zsid_col || tag == zsid_colgroup ||
                       tag == zsid_html)) {
        return;
    } else {
        ProcessInBody();
    }
}

void TZendraTreeBuilder::ProcessInSelect() {
    int32_t tag = TokenTag;
    // Returns false when no select is in select scope, so that callers do not have a token seen
    // again while the mode stays the same.
    auto closeSelect = [this] {
        if (!HasElementInSelectScope(zsid_select))
            return false;
        PopUntil(zsid_select);
        ResetInsertionMode();
        return true;
    };
    switch (Token.Kind) {
    case tkCharacter:
        if (Token.CodePoint != 0)
            AppendPendingText(Token.Data);
        return;
    case tkComment:
        InsertComment();
        return;
    case tkDoctype:
        return;
    case tkEndOfFile:
        ProcessInBody();
        return;
    case tkStartTag:
        if (tag == zsid_html) {
            ProcessInBody();
        } else if (tag == zsid_option) {
            if (CurrentNode()->IsHtml(zsid_option))
                PopCurrentNode();
            InsertElement(nsHtml);
        } else if (tag == zsid_optgroup) {
            // The option goes first because it lies on top of the optgroup. With select, optgroup,
            // option on the stack, a new optgroup start tag pops both and becomes a sibling of the
            // old group.
            if (CurrentNode()->IsHtml(zsid_option))
                PopCurrentNode();
            if (CurrentNode()->IsHtml(zsid_optgroup))
                PopCurrentNode();
            InsertElement(nsHtml);
        } else if (tag == zsid_select) {
            // A nested select start tag acts as an end tag: it closes the open select and is
            // itself used up, so no new one opens.
            closeSelect();
        } else if (tag == zsid_input || tag == zsid_keygen || tag == zsid_textarea) {
            // These controls cannot live in a select, so they close it and are inserted by the
            // mode around it. Start tags named in no branch are dropped, though their text still
            // arrives as characters.
            if (closeSelect())
                Reprocess = true;
        } else if (tag == zsid_script || tag == zsid_template) {
            ProcessInHead();
        }
        return;
    case tkEndTag:
        if (tag == zsid_optgroup) {
            size_t n = OpenElements.size();
            // An option directly inside an optgroup is closed along with it. The size test guards
            // the look at the second entry from the top.
            if (CurrentNode()->IsHtml(zsid_option) && n >= 2 && OpenElements[n - 2]->TagId == zsid_optgroup)
                PopCurrentNode();
            if (CurrentNode()->IsHtml(zsid_optgroup))
                PopCurrentNode();
        } else if (tag == zsid_option) {
            if (CurrentNode()->IsHtml(zsid_option))
                PopCurrentNode();
        } else if (tag == zsid_select) {
            closeSelect();
        } else if (tag == zsid_template) {
            ProcessInHead();
        }
        return;
    }
}

void TZendraTreeBuilder::ProcessInSelectInTable() {
    static constexpr TZendraTagSet tableTags{zsid_caption, zsid_table, zsid_tbody, zsid_tfoot,
                                             zsid_thead,   zsid_tr,    zsid_td,    zsid_th};
    int32_t tag = TokenTag;
    if (Token.Kind == tkStartTag && tableTags.Has(tag)) {
        // A table start tag ends the select, since it belongs to the table around it; the
        // surrounding mode then handles the same token.
        PopUntil(zsid_select);
        ResetInsertionMode();
        Reprocess = true;
    } else if (Token.Kind == tkEndTag && tableTags.Has(tag)) {
        // An end tag closes the select only if the element it names is open, so a stray one leaves
        // the select intact.
        if (HasElementInTableScope(tag)) {
            PopUntil(zsid_select);
            ResetInsertionMode();
            Reprocess = true;
        }
    } else {
        ProcessInSelect();
    }
}

void TZendraTreeBuilder::ProcessInTemplate() {
    static constexpr TZendraTagSet inHeadTags{zsid_base,     zsid_basefont, zsid_bgsound, zsid_link,     zsid_meta,
                                              zsid_noframes, zsid_script,   zsid_style,   zsid_template, zsid_title};
    int32_t tag = TokenTag;
    // Replaces the template's own entry in TemplateModes as well as Mode, so the choice made by
    // the first telling tag lasts. A td picks imInRow and ProcessInRow inserts it with no table
    // around it. The push on empty only makes back() valid.
    auto switchTo = [this](TZendraInsertionMode mode) {
        if (TemplateModes.empty())
            TemplateModes.push_back(mode);
        TemplateModes.back() = mode;
        Mode = mode;
        Reprocess = true;
    };
    switch (Token.Kind) {
    case tkCharacter:
    case tkComment:
    case tkDoctype:
        ProcessInBody();
        return;
    case tkStartTag:
        if (inHeadTags.Has(tag))
            ProcessInHead();
        else if (tag == zsid_caption || tag == zsid_colgroup || kTableSectionTags.Has(tag))
            switchTo(imInTable);
        else if (tag == zsid_col)
            switchTo(imInColumnGroup);
        else if (tag == zsid_tr)
            switchTo(imInTableBody);
        else if (tag == zsid_td || tag == zsid_th)
            switchTo(imInRow);
        else
            switchTo(imInBody);
        return;
    case tkEndTag:
        if (tag == zsid_template)
            ProcessInHead();
        return;
    case tkEndOfFile:
        // Each pass at the end of input closes one open template, so the reprocessing is bound to
        // finish. The template, its formatting entries and its mode are removed together before
        // the mode is worked out again.
        if (!IsOnStack(zsid_template)) {
            Stop();
            return;
        }
        PopUntil(zsid_template);
        ClearActiveFormattingToMarker();
        if (!TemplateModes.empty())
            TemplateModes.pop_back();
        ResetInsertionMode();
        Reprocess = true;
        return;
    }
}

} // namespace zendra
