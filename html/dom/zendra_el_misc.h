// Element classes with behaviour of their own: comments, scripts and style elements (which take
// no declarations), and the elements whose attributes become presentational hints or are handed
// to the document and the host: body, br, div, p, font, link, title, ol, ul, hr, base, anchors
// and details.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zendra_html_tag.h"
#include "zendra_render_item.h"

namespace zendra {

class TZendraElComment : public TZendraElement {
public:
    using TZendraElement::TZendraElement;
    std::string Text;

    void AppendData(std::string_view text) override { Text += text; }
    bool IsComment() const override { return true; }
    void GetText(std::string &text) const override { text += Text; }
    std::string GetDescription() const override { return "comment"; }
    std::unique_ptr<TZendraRenderItem> CreateRenderItem(TZendraRenderItem *) override { return nullptr; }
};

// Keeps the text of its children, never the children; scripts are never run.
class TZendraElScript : public TZendraElement {
public:
    using TZendraElement::TZendraElement;
    std::string Text;

    bool AppendChild(TZendraElement *child) override;
    int32_t GetTagId() const override { return zsid_script; }
    std::string GetTagName() const override { return "script"; }
    void ComputeStyles(bool) override { OwnInitialCss().Display = cdNone; }
    std::unique_ptr<TZendraRenderItem> CreateRenderItem(TZendraRenderItem *) override { return nullptr; }
};

// Holds the text of a style sheet and registers it with the document.
class TZendraElStyle : public TZendraElement {
public:
    using TZendraElement::TZendraElement;
    std::vector<TZendraElement *> TextChildren; // owned by the document
    std::string Media;

    bool AppendChild(TZendraElement *child) override;
    int32_t GetTagId() const override { return zsid_style; }
    std::string GetTagName() const override { return "style"; }
    void SetAttribute(std::string_view name, std::string_view value) override;
    void ParseAttributes() override;
    void ComputeStyles(bool) override { OwnInitialCss().Display = cdNone; }
};

class TZendraElBody : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    bool IsBody() const override { return true; }
    void AddPresentationalHints() override;
    void ComputeStyles(bool recursive) override;
};

class TZendraElBreak : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    bool IsBreak() const override { return true; }
};

// div and p: align.
class TZendraElDiv : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    void AddPresentationalHints() override;
};
class TZendraElPara : public TZendraElDiv {
public:
    using TZendraElDiv::TZendraElDiv;
};

class TZendraElFont : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    void AddPresentationalHints() override;
};

class TZendraElLink : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    void HandOverAttributes() override;
};

class TZendraElTitle : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    void HandOverAttributes() override;
};

class TZendraElOl : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    void AddPresentationalHints() override;
};

class TZendraElUl : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    void AddPresentationalHints() override;
};

class TZendraElHr : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    void AddPresentationalHints() override;
};

class TZendraElBase : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    void HandOverAttributes() override;
};

// An anchor with a non-empty href is a :link.
class TZendraElAnchor : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    void ApplyStylesheet(const TZendraStylesheet &sheet, TZendraAncestorFilter &ancestors) override;
    bool OnClick() override;
};

// A closed details element hides every child but its summaries.
class TZendraElDetails : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    bool Open = false;

    void AddPresentationalHints() override;
    void ComputeStyles(bool recursive) override;
    bool IsChildHidden(const TZendraElement &child) const override;
    // Opens or closes, keeping the open attribute in step, and restyles the document.
    void Toggle();
};

class TZendraElSummary : public TZendraHtmlTag {
public:
    using TZendraHtmlTag::TZendraHtmlTag;
    // Opens or closes the details element it belongs to; the click goes no further.
    bool OnClick() override;
};

} // namespace zendra
