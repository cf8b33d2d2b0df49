#include "zendra_document.h"

#include <algorithm>
#include <utility>

#include "html_tree_builder.h"
#include "process_memory.h"
#include "user_agent_sheet.h"
#include "zendra_el_before_after.h"
#include "zendra_el_misc.h"
#include "zendra_el_text.h"
#include "zendra_html_tag.h"
#include "zendra_node.h"
#include "zendra_strings.h"

namespace zendra {

TZendraDocument::TZendraDocument(TZendraContainer *container) : Container(container) {
    MemoryBudget = container ? container->GetMemoryBudget() : 0;
    if (MemoryBudget != 0)
        MemoryAtStart = ResidentBytes();
}

void TZendraDocument::CheckMemory() const {
    if (MemoryBudget == 0)
        return;
    const uint64_t now = ResidentBytes();
    if (now > MemoryAtStart && now - MemoryAtStart > MemoryBudget)
        throw EZendraMemoryBudget("the page took more than the " + std::to_string(MemoryBudget >> 20) +
                                  " MiB a page may use while it was built");
}

TZendraDocument::~TZendraDocument() {
    Root = Hovered = Pressed = Focused = TitleElement = nullptr;
    RenderRoot.reset();
    Selected.clear();
    Elements.clear();
    if (Container)
        FontCache.ForEachFont([this](void *font) { Container->DeleteFont(font); });
}

void TZendraDocument::BuildRenderTree() {
    if (Root)
        RenderRoot = Root->CreateRenderItem(nullptr);
    FixUpTables();
    if (RenderRoot && RenderTreeNormalizer)
        RenderRoot = RenderTreeNormalizer(std::move(RenderRoot));
}

void TZendraDocument::DeleteAnonymousElements() {
    for (const auto &element : Elements)
        if (element->Anonymous)
            ForgetElement(element.get());
    std::erase_if(Elements, [](const auto &element) { return element->Anonymous; });
}

void TZendraDocument::RebuildRenderTree() {
    Dirty = false;
    if (!Root)
        return;
    TBuildingScope building(Building);
    for (const auto &element : Elements)
        element->ClearRenderItems();
    RenderRoot.reset();
    for (const auto &element : Elements)
        if (auto *generated = dynamic_cast<TZendraElBeforeAfterBase *>(element.get()))
            generated->ReleaseOldContent();
    TableBoxes.clear();
    FixedBoxes.clear();
    DeleteAnonymousElements();
    BuildRenderTree();
}

std::unique_ptr<TZendraDocument> TZendraDocument::CreateFromString(std::string html, TZendraContainer *container,
                                                                   std::string_view masterCss,
                                                                   std::string_view userCss) {
    auto document = std::make_unique<TZendraDocument>(container);
    TZendraDocument &d = *document;
    {
        std::unique_ptr<TZendraHtmlNode> tree = ParseHtml(std::move(html));
        d.QuirksMode = tree->QuirksMode;
        std::vector<TZendraElement *> list;
        for (const auto &child : tree->Children)
            if (child->Kind == nkElement)
                d.CreateElements(*child, list, true);
        if (!list.empty())
            d.Root = list.back();
    }
    d.CheckMemory();
    std::string_view master = masterCss.empty() ? UserAgentStyleSheet() : masterCss;
    if (!master.empty()) {
        d.MasterSheet.ParseText(master, {}, d.QuirksMode, nullptr, true);
        if (d.QuirksMode == qmQuirks)
            d.MasterSheet.ParseText("table, td, th, caption {  font-size: medium;}", {}, d.QuirksMode, nullptr, true);
        d.MasterSheet.SortSelectors();
    }
    if (!userCss.empty()) {
        d.UserSheet.ParseText(userCss, {}, d.QuirksMode, nullptr, true);
        d.UserSheet.SortSelectors();
    }
    if (!d.Root)
        return document;
    if (container)
        container->GetMediaFeatures(d.Media);
    d.Root->SetPseudoClass(zsid_root, true);
    d.MasterSheet.UpdateMedia(d.Media);
    d.Root->ApplyStylesheet(d.MasterSheet);
    d.Root->ParseAttributes();
    d.AuthorSheet.FontFaces = &d.FontFaces.Entries;
    d.ParseAuthorTexts();
    d.AuthorSheet.FontFaces = nullptr;
    d.AuthorSheet.SortSelectors();
    d.AuthorSheet.UpdateMedia(d.Media);
    d.UserSheet.UpdateMedia(d.Media);
    d.Root->ApplyStylesheet(d.AuthorSheet);
    d.Root->ApplyStylesheet(d.UserSheet);
    d.CheckMemory();
    d.Root->ComputeStyles(true);
    d.DeclarationPool.Clear();
    d.CheckMemory();
    d.BuildRenderTree();
    d.CheckMemory();
    d.Dirty = false;
    return document;
}

void TZendraDocument::ParseAuthorTexts() {
    for (const TZendraCssText &css : CssTexts) {
        std::unique_ptr<TZendraMediaQueryListList> media;
        if (!css.Media.empty()) {
            if (std::unique_ptr<TZendraMediaQueryList> list = ParseMediaQueryListList(css.Media)) {
                media = std::make_unique<TZendraMediaQueryListList>();
                media->Add(std::move(list));
            }
        }
        AuthorSheet.ParseText(css.Text, css.BaseUrl, QuirksMode, std::move(media), true);
    }
}

namespace {

struct TSplitTarget {
    TZendraDocument *Document;
    std::vector<TZendraElement *> *List;
};

void AddSplitPiece(std::string_view piece, int32_t kind, void *context) {
    auto &target = *static_cast<TSplitTarget *>(context);
    std::unique_ptr<TZendraElement> element;
    if (kind == spWord)
        element = std::make_unique<TZendraElText>(target.Document, piece);
    else if (kind == spSpace)
        element = std::make_unique<TZendraElSpace>(target.Document, piece);
    else
        return;
    target.List->push_back(target.Document->AddElement(std::move(element)));
}

} // namespace

void TZendraDocument::CreateElements(const TZendraHtmlNode &node, std::vector<TZendraElement *> &list, bool splitText) {
    switch (node.Kind) {
    case nkElement: {
        TZendraAttributeMap attributes;
        for (const TZendraHtmlAttribute &attribute : node.Attributes)
            attributes[attribute.Name] = attribute.Value;
        const bool isTitle = node.Name == "title";
        if (isTitle) {
            TitleSeen = TitleElement != nullptr;
            for (const TZendraHtmlNode *up = node.Parent; up && !TitleSeen; up = up->Parent)
                TitleSeen = up->Kind == nkElement && up->Name == "svg";
        }
        TZendraElement *element = CreateElement(node.Name, attributes);
        if (isTitle && !TitleSeen)
            TitleElement = element;
        TitleSeen = false;
        if (!element)
            return;
        bool childSplit = splitText && node.Name != "script" && node.Name != "style" && node.Name != "title";
        for (const auto &child : node.Children) {
            std::vector<TZendraElement *> made;
            CreateElements(*child, made, childSplit);
            for (TZendraElement *m : made)
                element->AppendChild(m);
        }
        list.push_back(element);
        return;
    }
    case nkText:
    case nkWhitespace: {
        if (splitText && Container) {
            TSplitTarget target{this, &list};
            Container->SplitText(node.Data, AddSplitPiece, &target);
            return;
        }
        std::unique_ptr<TZendraElement> element;
        if (node.Kind == nkWhitespace)
            element = std::make_unique<TZendraElSpace>(this, node.Data);
        else
            element = std::make_unique<TZendraElText>(this, node.Data);
        list.push_back(AddElement(std::move(element)));
        return;
    }
    case nkComment: {
        auto comment = std::make_unique<TZendraElComment>(this);
        comment->AppendData(node.Data);
        list.push_back(AddElement(std::move(comment)));
        return;
    }
    default:
        return;
    }
}

void TZendraDocument::AddCssText(std::string_view text, std::string_view baseUrl, std::string_view media) {
    if (!text.empty())
        CssTexts.push_back({std::string(text), std::string(baseUrl), std::string(media)});
}

TZendraElement *TZendraDocument::AddElement(std::unique_ptr<TZendraElement> element) {
    // Elements are most of what a page takes: measured every few thousand of them.
    if (MemoryBudget != 0 && Elements.size() % 4096 == 4095)
        CheckMemory();
    Elements.push_back(std::move(element));
    return Elements.back().get();
}

void TZendraDocument::DeleteElement(TZendraElement *element) {
    if (!element)
        return;
    if (element->IsPseudoElement()) {
        // Generated content belongs to its pseudo-element, which frees it.
        for (TZendraElement *child : element->Children)
            ForgetElement(child);
    } else {
        std::vector<TZendraElement *> children;
        children.swap(element->Children);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            DeleteElement(*it);
    }
    if (TZendraHtmlTag *tag = AsHtmlTag(element)) {
        DeleteElement(std::exchange(tag->DetachedBefore, nullptr));
        DeleteElement(std::exchange(tag->DetachedAfter, nullptr));
    }
    ForgetElement(element);
    // Recent elements are deleted most often: search from the end.
    auto it = std::find_if(Elements.rbegin(), Elements.rend(), [element](const auto &e) { return e.get() == element; });
    if (it != Elements.rend())
        Elements.erase(std::next(it).base());
}

void TZendraDocument::ForgetElement(TZendraElement *element) {
    for (TZendraElement **slot : {&Hovered, &Pressed, &Focused, &TitleElement})
        if (*slot == element)
            *slot = nullptr;
    Selected.erase(element);
    if (element == SelectionStart || element == SelectionEnd || element == ClickedText)
        ClearSelection();
}

void TZendraDocument::InvalidateRenderTree() {
    if (Building || Dirty)
        return;
    Dirty = true;
    if (Changed)
        Changed(ChangedContext, *this);
}

bool TZendraDocument::MatchesLanguage(std::string_view lang) const {
    if (!Root)
        return false;
    std::string own = Root->GetAttribute("lang", {});
    if (own.empty())
        return false;
    if (own.size() == lang.size())
        return SameTextAscii(own, lang);
    return own.size() > lang.size() && own[lang.size()] == '-' && SameTextAscii(own.substr(0, lang.size()), lang);
}

} // namespace zendra
