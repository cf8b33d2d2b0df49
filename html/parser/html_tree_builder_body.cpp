// The in body insertion mode.
#include "html_tree_builder.h"
#include "html_tree_builder_sets.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// These are handled by the in head rules even when they appear in the body.
constexpr TZendraTagSet kInHeadStartTags{zsid_base,     zsid_basefont, zsid_bgsound, zsid_link,     zsid_meta,
                                         zsid_noframes, zsid_script,   zsid_style,   zsid_template, zsid_title};

// Start tags that close an open p and are then inserted.
constexpr TZendraTagSet kBlockStartTags{zsid_address,  zsid_article,    zsid_aside,   zsid_blockquote, zsid_center,
                                        zsid_details,  zsid_dialog,     zsid_dir,     zsid_div,        zsid_dl,
                                        zsid_fieldset, zsid_figcaption, zsid_figure,  zsid_footer,     zsid_header,
                                        zsid_hgroup,   zsid_main,       zsid_menu,    zsid_nav,        zsid_ol,
                                        zsid_p,        zsid_search,     zsid_section, zsid_summary,    zsid_ul};

// Differs from the start tags above in having button, listing and pre, and in leaving out p, whose
// end tag has its own branch.
constexpr TZendraTagSet kBlockEndTags{
    zsid_address, zsid_article, zsid_aside,  zsid_blockquote, zsid_button,   zsid_center,     zsid_details,
    zsid_dialog,  zsid_dir,     zsid_div,    zsid_dl,         zsid_fieldset, zsid_figcaption, zsid_figure,
    zsid_footer,  zsid_header,  zsid_hgroup, zsid_listing,    zsid_main,     zsid_menu,       zsid_nav,
    zsid_ol,      zsid_pre,     zsid_search, zsid_section,    zsid_summary,  zsid_ul};

// The a and nobr tags have branches of their own, because an open one is closed before the next is
// inserted.
constexpr TZendraTagSet kPlainFormattingTags{zsid_b, zsid_big,   zsid_code,   zsid_em,     zsid_font, zsid_i,
                                             zsid_s, zsid_small, zsid_strike, zsid_strong, zsid_tt,   zsid_u};

// The input, hr, param, source and track tags are void too but differ in closing a p, reopening
// formatting or setting FramesetOk, so they are handled apart.
constexpr TZendraTagSet kVoidStartTags{zsid_area, zsid_br, zsid_embed, zsid_img, zsid_keygen, zsid_wbr};

constexpr TZendraTagSet kIgnoredStartTags{zsid_caption, zsid_col,   zsid_colgroup, zsid_frame, zsid_head, zsid_tbody,
                                          zsid_td,      zsid_tfoot, zsid_th,       zsid_thead, zsid_tr};

// Tells a select opened within a table from any other, which decides the mode that
// ProcessInBodyStartTag gives it.
bool InTableMode(TZendraInsertionMode mode) {
    return mode == imInTable || mode == imInCaption || mode == imInTableBody || mode == imInRow || mode == imInCell;
}

} // namespace

void TZendraTreeBuilder::ProcessInBody() {
    switch (Token.Kind) {
    case tkCharacter:
        // A null character is dropped before it can reopen formatting or clear FramesetOk.
        if (Token.CodePoint == 0)
            return;
        // Must come before the text is added, so that the text lands inside the reopened elements.
        ReconstructActiveFormatting();
        AppendPendingText(Token.Data);
        // Visible text rules out a later frameset; whitespace does not.
        if (!IsWhitespaceToken())
            FramesetOk = false;
        return;
    case tkComment:
        InsertComment();
        return;
    case tkDoctype:
        return;
    case tkEndOfFile:
        // Open templates are closed first, so that the body is still made.
        if (TemplateModes.empty())
            Stop();
        else
            ProcessInTemplate();
        return;
    case tkStartTag:
        ProcessInBodyStartTag();
        return;
    case tkEndTag:
        ProcessInBodyEndTag();
        return;
    }
}

// Closes the item that the new one ends, if any, and then inserts the new one. With definition
// set, dd and dt end each other.
void TZendraTreeBuilder::InsertListItem(bool definition) {
    FramesetOk = false;
    for (size_t i = OpenElements.size(); i-- > 0;) {
        TZendraHtmlNode *node = OpenElements[i];
        if (node->Namespace == nsHtml) {
            int32_t tag = node->TagId;
            bool matches = definition ? tag == zsid_dd || tag == zsid_dt : tag == zsid_li;
            if (matches) {
                GenerateImpliedEndTags(tag);
                PopUntil(tag);
                // The pops have changed the stack, so the scan must not go on with its old index.
                break;
            }
            // Special elements end the search, except these three. In "<li><div><li>" the div is
            // passed over and the first li is closed; in "<li><ul><li>" the inner ul stops the
            // search and the outer li stays open.
            if (kSpecialTags.Has(tag) && tag != zsid_address && tag != zsid_div && tag != zsid_p)
                break;
        } else if (IsScopeBoundary(node, Scope::Default)) {
            break;
        }
    }
    if (HasElementInButtonScope(zsid_p))
        ClosePElement();
    InsertElement(nsHtml);
}

void TZendraTreeBuilder::ProcessInBodyStartTag() {
    int32_t tag = TokenTag;
    auto closeP = [this] {
        if (HasElementInButtonScope(zsid_p))
            ClosePElement();
    };
    if (tag == zsid_html) {
        MergeAttributesInto(OpenElements.front());
    } else if (kInHeadStartTags.Has(tag)) {
        ProcessInHead();
    } else if (tag == zsid_body) {
        // An open body element is always looked for at index 1, directly above html.
        if (OpenElements.size() >= 2 && OpenElements[1]->TagId == zsid_body) {
            FramesetOk = false;
            MergeAttributesInto(OpenElements[1]);
        }
    } else if (tag == zsid_frameset) {
        if (!FramesetOk || OpenElements.size() < 2 || OpenElements[1]->TagId != zsid_body)
            return;
        // Detach hands over ownership, which keeps the body's nodes alive while the stack and the
        // formatting list still point to them. Only after those pointers are dropped is the body
        // destroyed, and the frameset is then inserted under html.
        std::unique_ptr<TZendraHtmlNode> body = OpenElements[1]->Detach();
        OpenElements.resize(1);
        ActiveFormatting.clear();
        FormElement = nullptr;
        body.reset();
        InsertElement(nsHtml);
        Mode = imInFrameset;
    } else if (kBlockStartTags.Has(tag)) {
        closeP();
        InsertElement(nsHtml);
    } else if (kHeadingTags.Has(tag)) {
        closeP();
        // A heading directly inside another closes it, as in "<h1><h2>". In "<h1><b><h2>" the
        // current node is b, so the h1 stays open.
        if (kHeadingTags.Has(CurrentNode()->TagId))
            PopCurrentNode();
        InsertElement(nsHtml);
    } else if (tag == zsid_pre || tag == zsid_listing) {
        closeP();
        InsertElement(nsHtml);
        SkipNextNewline = true;
        FramesetOk = false;
    } else if (tag == zsid_form) {
        bool templateOpen = IsOnStack(zsid_template);
        // Forms do not nest, so a second one is ignored. Inside a template a form is allowed, but
        // it is not recorded in FormElement.
        if (FormElement && !templateOpen)
            return;
        closeP();
        TZendraHtmlNode *form = InsertElement(nsHtml);
        if (!templateOpen)
            FormElement = form;
    } else if (tag == zsid_li) {
        InsertListItem(false);
    } else if (tag == zsid_dd || tag == zsid_dt) {
        InsertListItem(true);
    } else if (tag == zsid_plaintext) {
        closeP();
        InsertElement(nsHtml);
        Tokenizer.SetState(tsPlaintext);
    } else if (tag == zsid_button) {
        // A button cannot contain another, so an open one is closed first, along with whatever is
        // still open inside it.
        if (HasElementInScope(zsid_button)) {
            GenerateImpliedEndTags();
            PopUntil(zsid_button);
        }
        ReconstructActiveFormatting();
        InsertElement(nsHtml);
        FramesetOk = false;
    } else if (tag == zsid_a) {
        TZendraHtmlNode *open = nullptr;
        // Only entries after the last marker count, so an a outside an enclosing object or table
        // cell is left alone.
        for (size_t i = ActiveFormatting.size(); i-- > 0;) {
            TZendraHtmlNode *entry = ActiveFormatting[i];
            if (IsMarker(entry))
                break;
            if (entry->TagId == zsid_a) {
                open = entry;
                break;
            }
        }
        if (open) {
            RunAdoptionAgency(zsid_a);
            // The adoption agency may leave the old a in either list, so it is taken out of both
            // here; removing it from the stack does nothing if it has already gone.
            RemoveActiveFormatting(open);
            RemoveFromStack(open);
        }
        ReconstructActiveFormatting();
        PushActiveFormatting(InsertElement(nsHtml));
    } else if (kPlainFormattingTags.Has(tag)) {
        ReconstructActiveFormatting();
        PushActiveFormatting(InsertElement(nsHtml));
    } else if (tag == zsid_nobr) {
        // Reopening formatting may bring a nobr back into scope, so this comes before the test.
        // Closing that nobr can leave others to reopen, hence the second call.
        ReconstructActiveFormatting();
        if (HasElementInScope(zsid_nobr)) {
            RunAdoptionAgency(zsid_nobr);
            ReconstructActiveFormatting();
        }
        PushActiveFormatting(InsertElement(nsHtml));
    } else if (tag == zsid_applet || tag == zsid_marquee || tag == zsid_object) {
        ReconstructActiveFormatting();
        InsertElement(nsHtml);
        // The marker keeps formatting from outside from being reopened inside the element; the
        // matching end tag clears the list back to it.
        PushMarker();
        FramesetOk = false;
    } else if (tag == zsid_table) {
        // In quirks mode a table stays inside the open p instead of closing it.
        if (Document->QuirksMode != qmQuirks)
            closeP();
        InsertElement(nsHtml);
        FramesetOk = false;
        Mode = imInTable;
    } else if (kVoidStartTags.Has(tag)) {
        ReconstructActiveFormatting();
        InsertElement(nsHtml);
        // A void element has no content, so it must not stay current.
        PopCurrentNode();
        FramesetOk = false;
    } else if (tag == zsid_input) {
        ReconstructActiveFormatting();
        InsertElement(nsHtml);
        PopCurrentNode();
        if (!TokenIsHiddenInput())
            FramesetOk = false;
    } else if (tag == zsid_param || tag == zsid_source || tag == zsid_track) {
        InsertElement(nsHtml);
        PopCurrentNode();
    } else if (tag == zsid_hr) {
        closeP();
        InsertElement(nsHtml);
        PopCurrentNode();
        FramesetOk = false;
    } else if (tag == zsid_image) {
        // The token comes round again as an img start tag and takes the void element branch.
        // Without the new name it would return here forever.
        SetTokenName("img");
        Reprocess = true;
    } else if (tag == zsid_textarea) {
        InsertElement(nsHtml);
        // Follows the steps of ProcessRawText, but with RCDATA, in which character references are
        // still decoded, and with a leading newline skipped.
        SkipNextNewline = true;
        Tokenizer.SetState(tsRcdata);
        OriginalMode = Mode;
        FramesetOk = false;
        Mode = imText;
    } else if (tag == zsid_xmp) {
        closeP();
        ReconstructActiveFormatting();
        FramesetOk = false;
        ProcessRawText(tsRawtext);
    } else if (tag == zsid_iframe) {
        FramesetOk = false;
        ProcessRawText(tsRawtext);
    } else if (tag == zsid_noembed) {
        ProcessRawText(tsRawtext);
    } else if (tag == zsid_select) {
        ReconstructActiveFormatting();
        InsertElement(nsHtml);
        FramesetOk = false;
        // The right side reads the old Mode, so the table test still sees where the select was
        // opened.
        Mode = InTableMode(Mode) ? imInSelectInTable : imInSelect;
    } else if (tag == zsid_optgroup || tag == zsid_option) {
        if (CurrentNode()->TagId == zsid_option)
            PopCurrentNode();
        ReconstructActiveFormatting();
        InsertElement(nsHtml);
    } else if (tag == zsid_rb || tag == zsid_rtc) {
        if (HasElementInScope(zsid_ruby))
            GenerateImpliedEndTags();
        InsertElement(nsHtml);
    } else if (tag == zsid_rp || tag == zsid_rt) {
        // An rtc may hold rt and rp, so it stays open here, while the rb and rtc branch closes it.
        if (HasElementInScope(zsid_ruby))
            GenerateImpliedEndTags(zsid_rtc);
        InsertElement(nsHtml);
    } else if (tag == zsid_math || tag == zsid_svg) {
        ReconstructActiveFormatting();
        InsertForeignElement(tag == zsid_math ? nsMathMl : nsSvg);
        UpdateCdataAllowed();
    } else if (kIgnoredStartTags.Has(tag)) {
        return;
    } else {
        ReconstructActiveFormatting();
        InsertElement(nsHtml);
    }
}

void TZendraTreeBuilder::ProcessInBodyEndTag() {
    int32_t tag = TokenTag;
    if (tag == zsid_template) {
        ProcessInHead();
    } else if (tag == zsid_body) {
        // Only the mode changes; body and the elements inside it stay on the stack.
        if (HasElementInScope(zsid_body))
            Mode = imAfterBody;
    } else if (tag == zsid_html) {
        if (HasElementInScope(zsid_body)) {
            Mode = imAfterBody;
            // The html end tag has done only the work of a body end tag so far and must still be
            // seen by the after body mode.
            Reprocess = true;
        }
    } else if (kBlockEndTags.Has(tag)) {
        if (HasElementInScope(tag)) {
            GenerateImpliedEndTags();
            PopUntil(tag);
        }
    } else if (tag == zsid_form) {
        // With a template open, FormElement says nothing about its forms, so the stack alone
        // decides.
        if (IsOnStack(zsid_template)) {
            if (HasElementInScope(zsid_form)) {
                GenerateImpliedEndTags();
                PopUntil(zsid_form);
            }
            return;
        }
        TZendraHtmlNode *form = FormElement;
        // Cleared even when the form turns out not to be in scope, so that a later form can open.
        FormElement = nullptr;
        if (form && HasElementInScope(zsid_form)) {
            GenerateImpliedEndTags();
            // Takes out only the form itself: in "<form><div></form>" the div stays open and goes
            // on receiving content.
            RemoveFromStack(form);
        }
    } else if (tag == zsid_p) {
        // A stray p end tag yields an empty p element, opened here and closed by the next step.
        if (!HasElementInButtonScope(zsid_p))
            InsertElementByName("p");
        ClosePElement();
    } else if (tag == zsid_li) {
        if (HasElementInListItemScope(zsid_li)) {
            GenerateImpliedEndTags(zsid_li);
            PopUntil(zsid_li);
        }
    } else if (tag == zsid_dd || tag == zsid_dt) {
        if (HasElementInScope(tag)) {
            GenerateImpliedEndTags(tag);
            PopUntil(tag);
        }
    } else if (kHeadingTags.Has(tag)) {
        bool inScope = false;
        // Relies on the ids from zsid_h1 to zsid_h6 being consecutive. Any heading in scope will
        // do, so an h3 end tag closes an open h1.
        for (int32_t h = zsid_h1; h <= zsid_h6 && !inScope; ++h)
            inScope = HasElementInScope(h);
        if (!inScope)
            return;
        GenerateImpliedEndTags();
        while (CurrentNode() && !(CurrentNode()->Namespace == nsHtml && kHeadingTags.Has(CurrentNode()->TagId)))
            PopCurrentNode();
        // The loop stops with the heading still current; this pops it.
        PopCurrentNode();
    } else if (kFormattingTags.Has(tag)) {
        RunAdoptionAgency(tag);
    } else if (tag == zsid_applet || tag == zsid_marquee || tag == zsid_object) {
        if (HasElementInScope(tag)) {
            GenerateImpliedEndTags();
            PopUntil(tag);
            ClearActiveFormattingToMarker();
        }
    } else if (tag == zsid_br) {
        // A br end tag acts like a br start tag without attributes.
        ReconstructActiveFormatting();
        InsertElementByName("br");
        PopCurrentNode();
        FramesetOk = false;
    } else {
        ProcessAnyOtherEndTag();
    }
}

void TZendraTreeBuilder::ProcessAnyOtherEndTag() {
    for (size_t i = OpenElements.size(); i-- > 0;) {
        TZendraHtmlNode *node = OpenElements[i];
        // Known tags are compared by id; a name without an id falls back to comparing the names
        // themselves.
        bool sameName = TokenTag >= 0 ? node->TagId == TokenTag : node->Name == Token.Name;
        if (sameName) {
            GenerateImpliedEndTags(node->TagId);
            // The match goes by node because an unknown name has no tag id for PopUntil to look
            // for.
            PopUntilNode(node);
            return;
        }
        // A special element shields what lies below it: in "<span><div></span>" the div ends the
        // search, the end tag is ignored and the span stays open.
        if (kSpecialTags.Has(node->TagId))
            return;
    }
}

} // namespace zendra
