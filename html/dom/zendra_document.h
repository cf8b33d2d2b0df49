// One parsed HTML page: it owns every element, the three style sheets and the @font-face
// registry, and reaches its host only through the TZendraContainer it was created with. This
// file holds the construction pipeline: parse, elements, sheets, hints, cascade, computed values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "css_font_face.h"
#include "css_media_query.h"
#include "css_stylesheet.h"
#include "zendra_container.h"
#include "zendra_element.h"
#include "zendra_render_item.h"

namespace zendra {

class TZendraHtmlNode;

struct TZendraCssText {
    std::string Text, BaseUrl, Media;
};

class TZendraDocument {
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
    TZendraElement *TitleElement = nullptr;
    bool TitleSeen = false;
    bool Building = false;
    bool Dirty = false;
    void (*Changed)(void *context, TZendraDocument &document) = nullptr;
    void *ChangedContext = nullptr;
    std::unordered_set<TZendraElement *> Selected;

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
    bool MatchesLanguage(std::string_view lang) const;

private:
    void ParseAuthorTexts();
    void DeleteAnonymousElements();
    // The boxes of table fix-up; see table_fixup.cpp.
    TZendraRenderItem *MakeAnonymousBox(TZendraRenderItem &parent, int32_t display);
    void Wrap(TZendraRenderItem &box, int32_t target);
    void Enclose(TZendraRenderItem &box, int32_t parentDisplay);
};

} // namespace zendra
