// Tree construction: ParseHtml turns the text of a page into the parser's node tree with the
// document's quirks mode on its root, by the HTML Standard's tree-construction rules with the
// scripting flag off, for whole documents only, recording no parse errors. Three limits bound
// the work: at 512 open elements further tags are dropped, the list of active formatting
// elements keeps at most 16 entries, and the end-of-file token is processed at most 577 times.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "html_tokenizer.h"
#include "zendra_node.h"

namespace zendra {

enum TZendraInsertionMode : uint8_t {
    imInitial,
    imBeforeHtml,
    imBeforeHead,
    imInHead,
    imInHeadNoscript,
    imAfterHead,
    imInBody,
    imText,
    imInTable,
    imInTableText,
    imInCaption,
    imInColumnGroup,
    imInTableBody,
    imInRow,
    imInCell,
    imInSelect,
    imInSelectInTable,
    imInTemplate,
    imAfterBody,
    imInFrameset,
    imAfterFrameset,
    imAfterAfterBody,
    imAfterAfterFrameset
};

// The builder's limits.
constexpr size_t kMaxOpenElements = 512;     // further tags are dropped
constexpr size_t kMaxOpenVoidElements = 520; // void and raw-text tags still pass below this
constexpr size_t kMaxDroppedTags = 64;       // dropped start tags whose end tags are dropped too
constexpr size_t kMaxActiveFormatting = 16;
constexpr int kMaxEndOfFileRuns = 577;

// Parses a whole document. The caller owns the tree; the quirks mode is the root's QuirksMode.
// Any text, the empty one included, yields a root with html, head and body elements.
std::unique_ptr<TZendraHtmlNode> ParseHtml(std::string text);

// The quirks mode a DOCTYPE token gives; systemPresent is true when its system id is not empty.
TZendraQuirksMode GetDoctypeQuirksMode(std::string_view name, std::string_view publicId, std::string_view systemId,
                                       bool forceQuirks, bool systemPresent);

// One parse. Each insertion mode's operation works on the current token (Token, with its tag id
// in TokenTag) and asks for it to be seen again by setting Reprocess.
class TZendraTreeBuilder {
public:
    explicit TZendraTreeBuilder(std::string text);
    ~TZendraTreeBuilder();
    TZendraTreeBuilder(const TZendraTreeBuilder &) = delete;
    TZendraTreeBuilder &operator=(const TZendraTreeBuilder &) = delete;

    // The main loop; hands out the document node.
    std::unique_ptr<TZendraHtmlNode> Run();

private:
    enum class Scope : uint8_t { Default, Button, ListItem, Table };

    // Main loop, dispatch and text (html_tree_builder.cpp).
    bool FilterDeepNesting();
    void ProcessToken();
    void ProcessInMode();
    void UpdateCdataAllowed();
    TZendraHtmlNode *CurrentNode() const { return OpenElements.empty() ? nullptr : OpenElements.back(); }
    // Without a fragment context the adjusted current node is the current node.
    TZendraHtmlNode *AdjustedCurrentNode() const { return CurrentNode(); }
    void AppendPendingText(std::string_view text) { PendingText += text; }
    void AppendCharacter(); // the token's text, or U+FFFD for U+0000
    void FlushPendingText();
    bool FosterParentingApplies() const;
    void AppropriateFosterParent(TZendraHtmlNode *&target, TZendraHtmlNode *&before) const;
    TZendraHtmlNode *InsertNode(std::unique_ptr<TZendraHtmlNode> node);
    TZendraHtmlNode *InsertElement(TZendraNamespace ns);
    TZendraHtmlNode *InsertElementByName(std::string_view name);
    void InsertComment();
    void InsertCommentInto(TZendraHtmlNode *parent);

    // Stack of open elements and scopes.
    void PopCurrentNode();
    void PopUntil(int32_t tag);
    void PopUntilNode(const TZendraHtmlNode *node);
    void RemoveFromStack(const TZendraHtmlNode *node);
    void ClearStackBackToTable();
    void ClearStackBackToTableBody();
    void ClearStackBackToTableRow();
    bool IsOnStack(int32_t tag) const;
    int IndexOnStack(const TZendraHtmlNode *node) const;
    void GenerateImpliedEndTags(int32_t except = -1);
    void ClosePElement();
    void CloseTheCell();
    bool HasElementInSpecificScope(int32_t tag, Scope scope) const;
    bool HasElementInScope(int32_t tag) const { return HasElementInSpecificScope(tag, Scope::Default); }
    bool HasElementInButtonScope(int32_t tag) const { return HasElementInSpecificScope(tag, Scope::Button); }
    bool HasElementInListItemScope(int32_t tag) const { return HasElementInSpecificScope(tag, Scope::ListItem); }
    bool HasElementInTableScope(int32_t tag) const { return HasElementInSpecificScope(tag, Scope::Table); }
    bool HasElementInSelectScope(int32_t tag) const;
    static bool IsScopeBoundary(const TZendraHtmlNode *node, Scope scope);
    void ResetInsertionMode();
    void ProcessRawText(TZendraTokenizerState state);

    // Active formatting elements and foreign content (html_tree_builder_formatting.cpp).
    void PushActiveFormatting(TZendraHtmlNode *element);
    void PushMarker() { ActiveFormatting.push_back(Marker()); }
    static TZendraHtmlNode *Marker();
    static bool IsMarker(const TZendraHtmlNode *entry) { return entry == Marker(); }
    int IndexOfActiveFormatting(const TZendraHtmlNode *node) const;
    void RemoveActiveFormatting(const TZendraHtmlNode *node);
    void ClearActiveFormattingToMarker();
    void ReconstructActiveFormatting();
    void RunAdoptionAgency(int32_t subject);
    void ProcessForeignContent();
    bool GoesToForeignContent() const;
    static bool IsMathMlTextIntegrationPoint(const TZendraHtmlNode *node);
    static bool IsHtmlIntegrationPoint(const TZendraHtmlNode *node);
    static void AdjustSvgAttributes(std::vector<TZendraHtmlAttribute> &attributes);
    static void AdjustMathMlAttributes(std::vector<TZendraHtmlAttribute> &attributes);
    static void AdjustForeignAttributes(std::vector<TZendraHtmlAttribute> &attributes);
    void InsertForeignElement(TZendraNamespace ns);

    // Body, table, select and template modes (html_tree_builder_body.cpp,
    // html_tree_builder_table.cpp).
    void ProcessInBody();
    void ProcessInBodyStartTag();
    void ProcessInBodyEndTag();
    void ProcessAnyOtherEndTag();
    void InsertListItem(bool definition);
    void ProcessInTable();
    void ProcessInTableText();
    void ProcessInCaption();
    void ProcessInColumnGroup();
    void ProcessInTableBody();
    void ProcessInRow();
    void ProcessInCell();
    void CloseCellAndReprocess();
    void ProcessInSelect();
    void ProcessInSelectInTable();
    void ProcessInTemplate();

    // Document-level modes (html_tree_builder_document.cpp).
    void ProcessInitial();
    void ProcessBeforeHtml();
    void ProcessBeforeHead();
    void ProcessInHead();
    void ProcessInHeadNoscript();
    void ProcessAfterHead();
    void ProcessText();
    void ProcessAfterBody();
    void ProcessInFrameset();
    void ProcessAfterFrameset();
    void ProcessAfterAfterBody();
    void ProcessAfterAfterFrameset();
    void Stop();

    // Token tests.
    bool IsWhitespaceToken() const;
    bool IsStart(int32_t tag) const { return Token.Kind == tkStartTag && TokenTag == tag; }
    bool IsEnd(int32_t tag) const { return Token.Kind == tkEndTag && TokenTag == tag; }
    void SetTokenName(std::string_view name);
    bool TokenIsHiddenInput() const; // an input whose type is "hidden" in any case
    void MergeAttributesInto(TZendraHtmlNode *element);

    TZendraTokenizer Tokenizer;
    std::unique_ptr<TZendraHtmlNode> Document;
    TZendraInsertionMode Mode = imInitial, OriginalMode = imInitial;
    std::vector<TZendraHtmlNode *> OpenElements;     // index 0 is the html element
    std::vector<TZendraHtmlNode *> ActiveFormatting; // elements and the marker
    std::vector<TZendraInsertionMode> TemplateModes;
    TZendraHtmlNode *HeadElement = nullptr;
    TZendraHtmlNode *FormElement = nullptr;
    bool Reprocess = false;
    bool FramesetOk = true;
    bool SkipNextNewline = false;
    bool FosterParenting = false;
    std::string DroppedTags[kMaxDroppedTags];
    int32_t DroppedCount = 0;
    std::string PendingTableText;
    bool PendingTableTextHasNonSpace = false;
    std::string PendingText;

    TZendraToken Token;
    int32_t TokenTag = -1; // HtmlTagId of a tag token's name
};

} // namespace zendra
