// The DOCTYPE rules that set the quirks mode, and the insertion modes that frame the body.
#include "html_tree_builder.h"
#include "html_tree_builder_sets.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Each entry is matched as a prefix of a lower-cased public identifier, so it must be in lower
// case itself: one capital letter here and the entry could not match. "-//ietf//dtd html 3."
// covers "-//IETF//DTD HTML 3.2//EN", for instance.
constexpr std::string_view kQuirksPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0",
    "-//ietf//dtd html 3.",
    "-//ietf//dtd html level",
    "-//ietf//dtd html strict",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer",
    "-//netscape comm. corp.//dtd",
    "-//o'reilly and associates//dtd html",
    "-//softquad software//dtd hotmetal pro",
    "-//softquad//dtd hotmetal pro",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//sun microsystems corp.//dtd hotjava",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html",
};
static_assert(std::size(kQuirksPublicPrefixes) == 29);

// substr cuts its count to what s holds, so an s shorter than the prefix compares unequal instead
// of being read past its end.
bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// ProcessInHead pops these as soon as they are inserted, since they take no content.
constexpr TZendraTagSet kHeadVoidTags{zsid_base, zsid_basefont, zsid_bgsound, zsid_link, zsid_meta};

// Start tags that after head go to the in head rules with the head element pushed again.
constexpr TZendraTagSet kAfterHeadInHeadTags{zsid_base,     zsid_basefont, zsid_bgsound, zsid_link,     zsid_meta,
                                             zsid_noframes, zsid_script,   zsid_style,   zsid_template, zsid_title};

// The end tags that the modes before head let through to their fallback, while other end tags are
// dropped. A leading </p> vanishes, but a leading </br> makes html and head, closes head and then
// makes body. It tests the tag alone, so the caller checks first that the token is an end tag.
bool IsFrameEndTag(int32_t tag) {
    return tag == zsid_head || tag == zsid_body || tag == zsid_html || tag == zsid_br;
}

} // namespace

// The first matching rule wins, and full quirks are tested before limited quirks. The name is
// compared exactly, so it must arrive in lower case, while both identifiers are lowered here.
// systemPresent matters only for the HTML 4.01 frameset and transitional identifiers: with it they
// give limited quirks, without it full quirks.
TZendraQuirksMode GetDoctypeQuirksMode(std::string_view name, std::string_view publicId, std::string_view systemId,
                                       bool forceQuirks, bool systemPresent) {
    if (forceQuirks || name != "html")
        return qmQuirks;
    std::string pub = AsciiLowerCase(publicId);
    std::string sys = AsciiLowerCase(systemId);
    for (std::string_view prefix : kQuirksPublicPrefixes)
        if (StartsWith(pub, prefix))
            return qmQuirks;
    // These three must match in full. As a prefix, "html" would catch any identifier that merely
    // begins with those letters.
    if (pub == "-//w3o//dtd w3 html strict 3.0//en//" || pub == "-/w3c/dtd html 4.0 transitional/en" || pub == "html")
        return qmQuirks;
    if (sys == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd")
        return qmQuirks;
    if (StartsWith(pub, "-//w3c//dtd xhtml 1.0 frameset//") || StartsWith(pub, "-//w3c//dtd xhtml 1.0 transitional//"))
        return qmLimitedQuirks;
    if (StartsWith(pub, "-//w3c//dtd html 4.01 frameset//") || StartsWith(pub, "-//w3c//dtd html 4.01 transitional//"))
        return systemPresent ? qmLimitedQuirks : qmQuirks;
    return qmNoQuirks;
}

// Ends the parse: the end-of-file token is not seen again.
void TZendraTreeBuilder::Stop() {
    // Text is gathered before it is put in the tree, so whatever is still waiting has to be
    // written out now.
    FlushPendingText();
    Reprocess = false;
}

void TZendraTreeBuilder::ProcessInitial() {
    if (IsWhitespaceToken())
        return;
    if (Token.Kind == tkComment) {
        InsertCommentInto(Document.get());
        return;
    }
    if (Token.Kind == tkDoctype) {
        Document->QuirksMode = GetDoctypeQuirksMode(Token.Name, Token.PublicId, Token.SystemId, Token.ForceQuirks,
                                                    !Token.SystemId.empty());
        Mode = imBeforeHtml;
        return;
    }
    // A document that starts with anything but a doctype is in quirks mode. The token is not used
    // up: it goes on to ProcessBeforeHtml. Even an end of file takes this path, so an empty input
    // still gets html, head and body.
    Document->QuirksMode = qmQuirks;
    Mode = imBeforeHtml;
    Reprocess = true;
}

void TZendraTreeBuilder::ProcessBeforeHtml() {
    if (Token.Kind == tkDoctype || IsWhitespaceToken())
        return;
    if (Token.Kind == tkComment) {
        InsertCommentInto(Document.get());
        return;
    }
    if (Token.Kind == tkEndTag && !IsFrameEndTag(TokenTag))
        return;
    // There is no open element yet to insert into, so the root is built by hand, appended to the
    // document and pushed as the bottom of the stack.
    std::unique_ptr<TZendraHtmlNode> html = TZendraHtmlNode::CreateElement("html", nsHtml);
    // Only a real html tag supplies attributes and is consumed. Any other token gets a bare html
    // element and is run again in the next mode.
    if (IsStart(zsid_html))
        html->Attributes = Token.Attributes;
    else
        Reprocess = true;
    FlushPendingText();
    OpenElements.push_back(Document->AppendChild(std::move(html)));
    Mode = imBeforeHead;
    UpdateCdataAllowed();
}

void TZendraTreeBuilder::ProcessBeforeHead() {
    if (IsWhitespaceToken() || Token.Kind == tkDoctype)
        return;
    if (Token.Kind == tkComment) {
        InsertComment();
        return;
    }
    if (IsStart(zsid_html)) {
        ProcessInBody();
        return;
    }
    if (IsStart(zsid_head)) {
        // The pointer is kept because ProcessAfterHead puts this element back on the stack for
        // late head content.
        HeadElement = InsertElement(nsHtml);
        Mode = imInHead;
        return;
    }
    if (Token.Kind == tkEndTag && !IsFrameEndTag(TokenTag))
        return;
    // A head that was not written is made all the same, and the token is then judged by
    // ProcessInHead.
    HeadElement = InsertElementByName("head");
    Mode = imInHead;
    Reprocess = true;
}

void TZendraTreeBuilder::ProcessInHead() {
    int32_t tag = TokenTag;
    // Closes head and runs the token again after it. The pop assumes that head is the current
    // node. ProcessInHeadNoscript, ProcessAfterHead and the frameset modes also call this method,
    // but only with tokens that do not reach this lambda.
    auto anythingElse = [this] {
        PopCurrentNode();
        Mode = imAfterHead;
        Reprocess = true;
    };
    switch (Token.Kind) {
    case tkCharacter:
        if (IsWhitespaceToken())
            AppendPendingText(Token.Data);
        else
            anythingElse();
        return;
    case tkComment:
        InsertComment();
        return;
    case tkDoctype:
        return;
    case tkEndOfFile:
        anythingElse();
        return;
    case tkStartTag:
        if (tag == zsid_html) {
            ProcessInBody();
        } else if (kHeadVoidTags.Has(tag)) {
            InsertElement(nsHtml);
            PopCurrentNode();
        } else if (tag == zsid_title) {
            ProcessRawText(tsRcdata);
        } else if (tag == zsid_noscript) {
            InsertElement(nsHtml);
            Mode = imInHeadNoscript;
        } else if (tag == zsid_noframes || tag == zsid_style) {
            ProcessRawText(tsRawtext);
        } else if (tag == zsid_script) {
            ProcessRawText(tsScriptData);
        } else if (tag == zsid_template) {
            InsertElement(nsHtml);
            // The marker shuts off formatting elements opened outside the template, so they are
            // not reconstructed inside it. The end tag below clears the list back to this marker
            // and takes one entry off TemplateModes, so the two pushes must stay paired with it.
            PushMarker();
            FramesetOk = false;
            Mode = imInTemplate;
            TemplateModes.push_back(imInTemplate);
        } else if (tag == zsid_head) {
            return;
        } else {
            anythingElse();
        }
        return;
    case tkEndTag:
        // Unlike the fallback, this uses the token up, so Reprocess is not set.
        if (tag == zsid_head) {
            PopCurrentNode();
            Mode = imAfterHead;
        } else if (tag == zsid_body || tag == zsid_html || tag == zsid_br) {
            anythingElse();
        } else if (tag == zsid_template) {
            // With no template open the tag is ignored, so the stack, the formatting list and
            // TemplateModes are not unwound for an element that was never pushed.
            if (!IsOnStack(zsid_template))
                return;
            PopUntil(zsid_template);
            ClearActiveFormattingToMarker();
            if (!TemplateModes.empty())
                TemplateModes.pop_back();
            // Comes last, once the stack and TemplateModes no longer hold the closed template.
            ResetInsertionMode();
        }
        return;
    }
}

void TZendraTreeBuilder::ProcessInHeadNoscript() {
    // title, script and template are not in this set: they fall to the end of the method, which
    // closes noscript and runs them again in head.
    static constexpr TZendraTagSet inHeadTags{zsid_basefont, zsid_bgsound,  zsid_link,
                                              zsid_meta,     zsid_noframes, zsid_style};
    if (Token.Kind == tkDoctype)
        return;
    if ((Token.Kind == tkStartTag && inHeadTags.Has(TokenTag)) || IsWhitespaceToken() || Token.Kind == tkComment) {
        ProcessInHead();
        return;
    }
    if (IsStart(zsid_head) || IsStart(zsid_noscript))
        return;
    if (IsEnd(zsid_noscript)) {
        PopCurrentNode();
        Mode = imInHead;
        return;
    }
    if (Token.Kind == tkEndTag && TokenTag != zsid_br)
        return;
    // Popping noscript leaves head current, as ProcessInHead expects. A <p> here closes noscript,
    // then head, and then opens body.
    PopCurrentNode();
    Mode = imInHead;
    Reprocess = true;
}

void TZendraTreeBuilder::ProcessAfterHead() {
    int32_t tag = TokenTag;
    if (IsWhitespaceToken()) {
        AppendPendingText(Token.Data);
        return;
    }
    switch (Token.Kind) {
    case tkComment:
        InsertComment();
        return;
    case tkDoctype:
        return;
    case tkStartTag:
        if (tag == zsid_html) {
            ProcessInBody();
            return;
        }
        if (tag == zsid_body) {
            InsertElement(nsHtml);
            // A written body tag rules out a later frameset. The implied body at the end of this
            // method leaves the flag alone.
            FramesetOk = false;
            Mode = imInBody;
            return;
        }
        if (tag == zsid_frameset) {
            InsertElement(nsHtml);
            Mode = imInFrameset;
            return;
        }
        if (kAfterHeadInHeadTags.Has(tag)) {
            // Head was already popped, so it is pushed again to make the new element its child.
            // Afterwards it is removed by pointer and not popped, because a script or template may
            // still be open above it: html, head, template becomes html, template.
            TZendraHtmlNode *head = HeadElement;
            if (head)
                OpenElements.push_back(head);
            ProcessInHead();
            if (head)
                RemoveFromStack(head);
            return;
        }
        if (tag == zsid_head)
            return;
        break;
    case tkEndTag:
        if (tag == zsid_template) {
            ProcessInHead();
            return;
        }
        if (tag != zsid_body && tag != zsid_html && tag != zsid_br)
            return;
        break;
    default:
        break;
    }
    // Other content, the end of file included, opens an implied body and is run again there.
    InsertElementByName("body");
    Mode = imInBody;
    Reprocess = true;
}

void TZendraTreeBuilder::ProcessText() {
    switch (Token.Kind) {
    case tkCharacter:
        AppendCharacter();
        return;
    case tkEndOfFile:
        // The end of file closes the unfinished element like an end tag, but must then be seen by
        // the mode being returned to.
        Reprocess = true;
        [[fallthrough]];
    case tkEndTag:
        // Has to come before the pop, so that the text lands in the element being closed.
        FlushPendingText();
        PopCurrentNode();
        Mode = OriginalMode;
        return;
    default:
        return;
    }
}

void TZendraTreeBuilder::ProcessAfterBody() {
    if (IsWhitespaceToken() || IsStart(zsid_html)) {
        ProcessInBody();
    } else if (Token.Kind == tkComment) {
        // The front of the stack is html. A comment after </body> therefore becomes a child of
        // html, while one after </html> goes into the document itself, through
        // ProcessAfterAfterBody.
        InsertCommentInto(OpenElements.empty() ? Document.get() : OpenElements.front());
    } else if (Token.Kind == tkDoctype) {
        return;
    } else if (IsEnd(zsid_html)) {
        Mode = imAfterAfterBody;
    } else if (Token.Kind == tkEndOfFile) {
        Stop();
    } else {
        Mode = imInBody;
        Reprocess = true;
    }
}

// There is no final else: text other than whitespace, and tags not named here, are dropped.
void TZendraTreeBuilder::ProcessInFrameset() {
    if (IsWhitespaceToken()) {
        AppendPendingText(Token.Data);
    } else if (Token.Kind == tkComment) {
        InsertComment();
    } else if (IsStart(zsid_html)) {
        ProcessInBody();
    } else if (IsStart(zsid_frameset)) {
        InsertElement(nsHtml);
    } else if (IsStart(zsid_frame)) {
        InsertElement(nsHtml);
        PopCurrentNode();
    } else if (IsStart(zsid_noframes)) {
        ProcessInHead();
    } else if (IsEnd(zsid_frameset)) {
        // The root must stay on the stack. Without this check the pop could empty it, and the test
        // of the current node below would have nothing to look at.
        if (CurrentNode()->IsHtml(zsid_html))
            return;
        PopCurrentNode();
        // Closing an inner frameset leaves its parent frameset current, so the mode changes only
        // when the outermost one closes.
        if (!CurrentNode()->IsHtml(zsid_frameset))
            Mode = imAfterFrameset;
    } else if (Token.Kind == tkEndOfFile) {
        Stop();
    }
}

void TZendraTreeBuilder::ProcessAfterFrameset() {
    if (IsWhitespaceToken()) {
        AppendPendingText(Token.Data);
    } else if (Token.Kind == tkComment) {
        InsertComment();
    } else if (IsStart(zsid_html)) {
        ProcessInBody();
    } else if (IsStart(zsid_noframes)) {
        ProcessInHead();
    } else if (IsEnd(zsid_html)) {
        Mode = imAfterAfterFrameset;
    } else if (Token.Kind == tkEndOfFile) {
        Stop();
    }
}

void TZendraTreeBuilder::ProcessAfterAfterBody() {
    if (Token.Kind == tkComment) {
        InsertCommentInto(Document.get());
    } else if (Token.Kind == tkDoctype) {
        return;
    } else if (IsWhitespaceToken() || IsStart(zsid_html)) {
        ProcessInBody();
    } else if (Token.Kind == tkEndOfFile) {
        Stop();
    } else {
        Mode = imInBody;
        Reprocess = true;
    }
}

// Unlike ProcessAfterAfterBody, this has no way back to the body rules, so stray text after a
// frameset page is dropped and opens no body.
void TZendraTreeBuilder::ProcessAfterAfterFrameset() {
    if (Token.Kind == tkComment) {
        InsertCommentInto(Document.get());
    } else if (Token.Kind == tkDoctype) {
        return;
    } else if (IsWhitespaceToken() || IsStart(zsid_html)) {
        ProcessInBody();
    } else if (IsStart(zsid_noframes)) {
        ProcessInHead();
    } else if (Token.Kind == tkEndOfFile) {
        Stop();
    }
}

} // namespace zendra
