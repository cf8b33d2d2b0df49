// One parsed HTML page: it owns every element, the three style sheets and the @font-face
// registry, and reaches its host only through the TZendraContainer it was created with. This
// file holds the construction pipeline: parse, elements, sheets, hints, cascade, computed values.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "css_font_face.h"
#include "css_media_query.h"
#include "css_stylesheet.h"
#include "font_cache.h"
#include "style_sharing.h"
#include "style_source.h"
#include "zendra_container.h"
#include "zendra_element.h"
#include "zendra_render_item.h"

namespace zendra {

class TZendraHtmlNode;

// Sets the flag while it lives, so that builds and restyles are not entered again.
struct TBuildingScope {
    bool &Flag;
    explicit TBuildingScope(bool &flag) : Flag(flag) { Flag = true; }
    ~TBuildingScope() { Flag = false; }
    TBuildingScope(const TBuildingScope &) = delete;
    TBuildingScope &operator=(const TBuildingScope &) = delete;
};

struct TZendraCssText {
    std::string Text, BaseUrl, Media;
};

// Thrown while a document is built when it has taken more memory than its host's budget; the
// partly built document is freed as it unwinds.
class EZendraMemoryBudget : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The document is the style host of its elements: the host's defaults, fonts and pictures.
class TZendraDocument : public TZendraStyleHost {
public:
    explicit TZendraDocument(TZendraContainer *container);
    ~TZendraDocument();
    TZendraDocument(const TZendraDocument &) = delete;
    TZendraDocument &operator=(const TZendraDocument &) = delete;

    // Never fails; a text without elements gives a document without root. An empty master css
    // means the built-in user-agent sheet.
    static std::unique_ptr<TZendraDocument> CreateFromString(std::string html, TZendraContainer *container,
                                                             std::string_view masterCss, std::string_view userCss);

    TZendraElement *Root = nullptr;
    std::unique_ptr<TZendraRenderItem> RenderRoot;
    TZendraContainer *Container = nullptr; // not owned
    std::vector<TZendraCssText> CssTexts;
    TZendraStylesheet AuthorSheet, MasterSheet, UserSheet;
    TZendraFontFaceRegistry FontFaces;
    TZendraMediaFeatures Media;
    uint8_t QuirksMode = 0;
    std::vector<std::unique_ptr<TZendraElement>> Elements; // in creation order
    std::vector<TZendraRenderItem *> TableBoxes;           // table parts of the current build
    float ContentWidth = 0, ContentHeight = 0;             // the extent the last layout measured
    std::vector<TZendraPosition> FixedBoxes;               // painted bounds of the fixed boxes
    TZendraElement *Hovered = nullptr, *Pressed = nullptr, *Focused = nullptr;
    float PressX = 0, PressY = 0; // the last left-button press
    TZendraElement *TitleElement = nullptr;
    bool TitleSeen = false;
    bool Building = false;
    bool Dirty = false;
    void (*Changed)(void *context, TZendraDocument &document) = nullptr;
    void *ChangedContext = nullptr;
    std::unordered_set<TZendraElement *> Selected;
    // The text selection: its anchor and its moving end (either may come first in document
    // order), byte offsets into their rendered texts and their positions in Elements. A restyle
    // may shorten a rendered text; every use clamps the offsets to the text as it is now.
    TZendraElement *SelectionStart = nullptr, *SelectionEnd = nullptr;
    int32_t StartOffset = 0, EndOffset = 0;
    int32_t StartIndex = -1, EndIndex = -1;
    bool Selecting = false; // a drag selection is under way
    // The word a double click selected (bytes [ClickedFrom, ClickedTo) of its text element); drags
    // from it extend by words.
    TZendraElement *ClickedText = nullptr;
    int32_t ClickedFrom = 0, ClickedTo = 0;
    TZendraFontCache FontCache; // the host's fonts, handed back when the document goes
    // The host's memory budget and the resident memory when the document was made: what the
    // process holds beyond it is what the document took.
    uint64_t MemoryBudget = 0, MemoryAtStart = 0;
    // The elements' declared styles while the cascade fills them; emptied once they are computed.
    TZendraDeclarationPool DeclarationPool;

    // TZendraStyleHost
    void GetStyleDefaults(TZendraLengthContext &context) override;
    void *GetFont(const TZendraFontDescription &description, TZendraFontMetrics &metrics) override;
    void LoadStyleImage(std::string_view url, std::string_view baseUrl) override;
    // A length of an element with those metrics in pixels; percentages of base.
    float LengthToPixels(const TZendraCssLength &length, const TZendraFontMetrics &metrics, float base) const;

    // Measures what the document has taken so far; past the budget throws EZendraMemoryBudget.
    void CheckMemory() const;

    void CreateElements(const TZendraHtmlNode &node, std::vector<TZendraElement *> &list, bool splitText);
    TZendraElement *CreateElement(std::string_view tag, const TZendraAttributeMap &attributes);
    void AddCssText(std::string_view text, std::string_view baseUrl, std::string_view media);
    // The document now owns the element; answers it.
    TZendraElement *AddElement(std::unique_ptr<TZendraElement> element);
    // Deletes the element's subtree, forgetting each; callers take it out of its parent.
    void DeleteElement(TZendraElement *element);
    void ForgetElement(TZendraElement *element);
    void InvalidateRenderTree();
    void RegisterTableBox(TZendraRenderItem *box) { TableBoxes.push_back(box); }
    TZendraRenderItem *GetRenderRoot() const { return RenderRoot.get(); }
    void AddFixedBox(const TZendraPosition &rectangle) { FixedBoxes.push_back(rectangle); }
    void BuildRenderTree();
    // Forgets every box, deletes every anonymous element of the last fix-up and builds again.
    void RebuildRenderTree();
    // Inserts the anonymous table boxes around and inside table parts.
    void FixUpTables();
    // True when some media list of the three sheets answers the host's current features
    // differently from those of the last build; Media itself stays.
    bool UpdateMediaFeatures();
    // Everything again from the declared styles on: the author sheet from the collected texts,
    // the media as the host reports them now, every sheet applied, styles computed, boxes built.
    void ReapplyStyles();
    // A full restyle, unless a build or restyle is under way.
    void RequestRestyle();
    bool MatchesLanguage(std::string_view lang) const;

    // Input from the view, in document coordinates (fixed boxes are hit in view coordinates).
    // Each answers whether something visible changed or the event was handled; pseudo-class
    // changes restyle before they return. See document_events.cpp.
    bool OnMouseMove(float x, float y, float viewX, float viewY);
    bool OnMouseLeave();
    bool OnLButtonDown(float x, float y, float viewX, float viewY);
    bool OnLButtonUp(float x, float y, float viewX, float viewY);
    bool OnMouseWheel(float x, float y, int32_t delta);
    bool OnKeyDown(uint16_t key, uint32_t shiftState);
    bool OnKeyPress(char32_t character);
    bool FocusedDoubleClick();
    bool OnCapturedMouseMove(float x, float y);
    bool GetCaretPosition(float &x, float &y, float &height) const;
    // Keyboard focus; see document_focus.cpp.
    void SetFocusedElement(TZendraElement *element);
    TZendraElement *GetFocusedElement() const { return Focused; }
    // Tab and Shift+Tab: the next or previous focusable element in Elements order; with wrap the
    // search goes round once.
    bool FocusNext(bool wrap);
    bool FocusPrevious(bool wrap);
    // The element or an ancestor has display none.
    static bool IsHidden(const TZendraElement &element);
    static bool IsFocusable(const TZendraElement &element);

    // Mouse selection; see document_mouse_selection.cpp. z is handed to the hit test.
    void BeginSelection(float x, float y, float z);
    bool UpdateSelection(float x, float y, float z);
    bool ExtendSelection(float x, float y, float z);
    bool SelectTextAt(float x, float y);
    void EndSelection() { Selecting = false; }
    // The byte offset in the text element's rendered text closest to x.
    int32_t CharIndexAt(const TZendraElement &element, float x, float y) const;
    // The word of the text element at (x, y), as bytes [from, to) of its painted text; false, with
    // the blank there, over a blank.
    bool WordAt(const TZendraElement &element, float x, float y, int32_t &from, int32_t &to) const;
    // The selection as plain text, blocks and line breaks as line feeds.
    void GetSelectedText(std::string &text) const;
    // The element a fragment names: by id (lower-cased in quirks mode), else by "name" attribute.
    TZendraElement *FindElementById(std::string_view name) const;
    TZendraElement *FindAnchor(std::string_view name) const;

    // From the first text element to the end of the last one.
    void SelectAll();
    void ClearSelection();
    bool HasSelection() const { return !Selected.empty(); }
    // Selected := the selectable text elements between the two ends.
    void UpdateSelectedSet();
    // The selected byte range [start, end) of one text element's rendered text as it is now;
    // false when nothing of it is selected.
    bool GetSelectionRange(const TZendraElement &element, int32_t &start, int32_t &end) const;

private:
    // Restyles from the root when changed; answers changed.
    bool RefreshWhen(bool changed);
    // The text element under the point, else the one nearest to it.
    TZendraElement *TextElementAt(float x, float y) const;
    // Takes out and deletes the generated ::before and ::after elements.
    void DeleteGeneratedElements();
    void ParseAuthorTexts();
    // The sheet's rules over the whole tree, from the root.
    void CascadeOverTree(const TZendraStylesheet &sheet);
    void DeleteAnonymousElements();
    // The boxes of table fix-up; see table_fixup.cpp.
    TZendraRenderItem *MakeAnonymousBox(TZendraRenderItem &parent, int32_t display);
    void Wrap(TZendraRenderItem &box, int32_t target);
    void Enclose(TZendraRenderItem &box, int32_t parentDisplay);
};

} // namespace zendra
