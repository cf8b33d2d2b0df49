/*
 * Turns HTML text into a styled page with a render tree, and later rebuilds or takes apart that
 * tree. CreateFromString drives the build: the parse tree becomes elements, the master sheet, the
 * attributes, the author sheet and the user sheet are applied in that order, styles are computed
 * and boxes are built. Elements owns the elements, while Root, Hovered, the selection and similar
 * members are plain pointers into it, so ForgetElement has to run before an element is freed.
 * After that, InvalidateRenderTree marks the tree as stale and RebuildRenderTree makes it again
 * from the existing elements and styles.
 */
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
#include "zendra_unicode.h"

namespace zendra {

TZendraDocument::TZendraDocument(TZendraContainer *container) : Container(container) {
    MemoryBudget = container ? container->GetMemoryBudget() : 0;
    // A budget of 0 means no limit, also when there is no container; memory is then not measured
    // at all.
    if (MemoryBudget != 0)
        MemoryAtStart = ResidentBytes();
}

void TZendraDocument::CheckMemory() const {
    if (MemoryBudget == 0)
        return;
    const uint64_t now = ResidentBytes();
    // The first test guards the unsigned subtraction: resident memory can fall below its starting
    // value, and the difference would then wrap to a huge number. The message shows whole MiB, so
    // a budget of 67108864 bytes reads as 64.
    if (now > MemoryAtStart && now - MemoryAtStart > MemoryBudget)
        throw EZendraMemoryBudget("the page took more than the " + std::to_string(MemoryBudget >> 20) +
                                  " MiB a page may use while it was built");
}

TZendraDocument::~TZendraDocument() {
    // Teardown goes from users to used: the plain pointers first, then the boxes, which may point
    // at elements, then the elements, and last the fonts, which go back to the container that made
    // them.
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
    // Works on the boxes registered in TableBoxes while the render items were created, so it has
    // to follow CreateRenderItem. The normalizer, when one is set, takes the finished tree and
    // hands back the root to use.
    FixUpTables();
    if (RenderRoot && RenderTreeNormalizer)
        RenderRoot = RenderTreeNormalizer(std::move(RenderRoot));
}

void TZendraDocument::DeleteAnonymousElements() {
    // Pointers to the anonymous elements are dropped in a first pass, while all of them are still
    // alive; the second pass frees them and keeps the others in creation order.
    for (const auto &element : Elements)
        if (element->Anonymous)
            ForgetElement(element.get());
    std::erase_if(Elements, [](const auto &element) { return element->Anonymous; });
}

void TZendraDocument::RebuildRenderTree() {
    // Cleared before the root test, so a document without root does not stay dirty and later
    // invalidations can still be reported.
    Dirty = false;
    if (!Root)
        return;
    // While the flag is set, InvalidateRenderTree returns at once, so changes made by the rebuild
    // itself do not ask for another one. The scope also resets it when an exception leaves the
    // function.
    TBuildingScope building(Building);
    // The order matters: elements let go of their boxes, the boxes are freed, and after that the
    // parked generated content and the anonymous elements can go, since no box is left that could
    // point at them.
    for (const auto &element : Elements)
        element->ClearRenderItems();
    RenderRoot.reset();
    for (const auto &element : Elements)
        if (auto *generated = dynamic_cast<TZendraElBeforeAfterBase *>(element.get()))
            generated->ReleaseOldContent();
    // Both lists describe the old boxes, TableBoxes by raw pointer, and must be empty before the
    // new build registers its own.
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
        // The parse tree lives in this block alone, so it is freed before the first memory check
        // and before styling starts.
        std::unique_ptr<TZendraHtmlNode> tree = ParseHtml(std::move(html));
        d.QuirksMode = tree->QuirksMode;
        std::vector<TZendraElement *> list;
        for (const auto &child : tree->Children)
            if (child->Kind == nkElement)
                d.CreateElements(*child, list, true);
        // With several top-level elements the last one becomes the root.
        if (!list.empty())
            d.Root = list.back();
    }
    d.CheckMemory();
    std::string_view master = masterCss.empty() ? UserAgentStyleSheet() : masterCss;
    if (!master.empty()) {
        d.MasterSheet.ParseText(master, {}, d.QuirksMode, nullptr, true);
        // The extra quirks rule is parsed after the master text and before SortSelectors, so it is
        // sorted together with the rest of the sheet.
        if (d.QuirksMode == qmQuirks)
            d.MasterSheet.ParseText("table, td, th, caption {  font-size: medium;}", {}, d.QuirksMode, nullptr, true);
        d.MasterSheet.SortSelectors();
    }
    if (!userCss.empty()) {
        d.UserSheet.ParseText(userCss, {}, d.QuirksMode, nullptr, true);
        d.UserSheet.SortSelectors();
    }
    // Everything below dereferences Root, so a text without elements ends here, with the master
    // and user sheets parsed but not applied.
    if (!d.Root)
        return document;
    if (container)
        container->GetMediaFeatures(d.Media);
    d.Root->SetPseudoClass(zsid_root, true);
    d.MasterSheet.UpdateMedia(d.Media);
    d.CascadeOverTree(d.MasterSheet);
    // Runs between the master and author passes. ParseAuthorTexts reads CssTexts two steps later,
    // so texts handed to AddCssText have to be in the list by then.
    d.Root->ParseAttributes();
    // The author sheet can reach the font-face registry during this parse alone; the pointer is
    // taken back right after it.
    d.AuthorSheet.FontFaces = &d.FontFaces.Entries;
    d.ParseAuthorTexts();
    d.AuthorSheet.FontFaces = nullptr;
    d.AuthorSheet.SortSelectors();
    // Media conditions are evaluated before the sheet is applied, as was done for the master sheet
    // above.
    d.AuthorSheet.UpdateMedia(d.Media);
    d.UserSheet.UpdateMedia(d.Media);
    d.CascadeOverTree(d.AuthorSheet);
    d.CascadeOverTree(d.UserSheet);
    d.CheckMemory();
    d.Root->ComputeStyles(true);
    // The pool holds the declared styles that ComputeStyles reads, so it can be emptied only after
    // that call.
    d.DeclarationPool.Clear();
    d.CheckMemory();
    d.BuildRenderTree();
    d.CheckMemory();
    // Replacing generated content during the cascade may have set the flag through
    // InvalidateRenderTree. The boxes were built after that, so they are up to date.
    d.Dirty = false;
    return document;
}

// Texts are parsed in the order they were added. A text with no media condition, or one for which
// the parser gives no list, goes in with a null media argument.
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

// Needs a root, which is dereferenced without a test.
void TZendraDocument::CascadeOverTree(const TZendraStylesheet &sheet) {
    // The root has no ancestors: the filter starts empty.
    TZendraAncestorFilter ancestors;
    Root->ApplyStylesheet(sheet, ancestors);
}

namespace {

// The pieces of one text node become elements, except that words with no break rules of their own
// and the single blanks after them are kept together as one run ("a b c "): layout breaks a run at
// its blanks, so a page of prose takes an element for each run instead of each word and blank.
struct TSplitTarget {
    TZendraDocument *Document;
    std::vector<TZendraElement *> *List;
    // A view into the text being split, so it has to be flushed while that text is alive.
    std::string_view Run;  // the words (and blanks) gathered so far
    bool RunBlank = false; // the run's last piece is a blank not yet known to be inside it
    size_t RunWords = 0;

    void Add(std::unique_ptr<TZendraElement> element) { List->push_back(Document->AddElement(std::move(element))); }

    void FlushRun() {
        if (Run.empty())
            return;
        auto text = std::make_unique<TZendraElText>(Document, Run);
        // A single word without a blank is an ordinary text element; two words, or one word and
        // its blank, make a run.
        text->Run = RunWords > 1 || RunBlank;
        Add(std::move(text));
        Run = {};
        RunBlank = false;
        RunWords = 0;
    }
};

// A word that breaks and joins like any other: no break class at either end.
bool IsPlainWord(std::string_view word) {
    size_t first = 0, last = word.size();
    if (GetBreakClass(Utf8DecodeChar(word, first)) != 0)
        return false;
    Utf8StepBack(word, last);
    return GetBreakClass(Utf8DecodeChar(word, last)) == 0;
}

// Pieces are consecutive views of one text, so a run grows by widening its view.
std::string_view Widened(std::string_view run, std::string_view piece) {
    // The length reaches from the start of the run to the end of the piece: a run "a " at offset 0
    // and the piece "b" at offset 2 give 2 + 1 - 0 = 3 bytes, "a b".
    return {run.data(), size_t(piece.data() + piece.size() - run.data())};
}

// Callback for the container's SplitText, with the TSplitTarget as context. The pieces "a", " ",
// "b", " " grow one run to "a b " with RunWords 2, which the caller's last FlushRun turns into one
// element. Pieces of a kind other than word or space end the run and add nothing.
void AddSplitPiece(std::string_view piece, int32_t kind, void *context) {
    auto &target = *static_cast<TSplitTarget *>(context);
    if (kind == spWord && IsPlainWord(piece)) {
        // A plain word joins the run only across a blank. Two words that touch were separated by
        // the splitter, so the second starts a run of its own.
        if (target.RunBlank) {
            target.Run = Widened(target.Run, piece);
            target.RunBlank = false;
            ++target.RunWords;
            return;
        }
        target.FlushRun();
        target.Run = piece;
        target.RunWords = 1;
        return;
    }
    // One plain blank after a word may join. A tab, a line feed or a second blank ends the run and
    // becomes a space element: "a", " ", " ", "b" gives the run "a ", a space and the text "b".
    if (kind == spSpace && piece == " " && !target.Run.empty() && !target.RunBlank) {
        target.Run = Widened(target.Run, piece);
        target.RunBlank = true;
        return;
    }
    target.FlushRun();
    if (kind == spWord)
        target.Add(std::make_unique<TZendraElText>(target.Document, piece));
    else if (kind == spSpace)
        target.Add(std::make_unique<TZendraElSpace>(target.Document, piece));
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
            // True while CreateElement runs if this title is not the page's own: an earlier one
            // was found, or it sits somewhere inside an svg element.
            TitleSeen = TitleElement != nullptr;
            for (const TZendraHtmlNode *up = node.Parent; up && !TitleSeen; up = up->Parent)
                TitleSeen = up->Kind == nkElement && up->Name == "svg";
        }
        TZendraElement *element = CreateElement(node.Name, attributes);
        if (isTitle && !TitleSeen)
            TitleElement = element;
        TitleSeen = false;
        // Without an element the whole subtree is dropped, as its children are not visited.
        if (!element)
            return;
        // Text in these elements stays in one piece. The flag is passed down, so it also holds for
        // everything nested in them.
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
            // The splitter reports pieces but no end, so the last run is still waiting here.
            target.FlushRun();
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
        // The list is moved out first, so the recursion does not walk a list that changes under
        // it. Going from last to first suits the search from the end below.
        std::vector<TZendraElement *> children;
        children.swap(element->Children);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            DeleteElement(*it);
    }
    if (TZendraHtmlTag *tag = AsHtmlTag(element)) {
        // Detached pseudo-elements are not among the children and are deleted separately; null is
        // accepted.
        DeleteElement(std::exchange(tag->DetachedBefore, nullptr));
        DeleteElement(std::exchange(tag->DetachedAfter, nullptr));
    }
    ForgetElement(element);
    // Recent elements are deleted most often: search from the end.
    auto it = std::find_if(Elements.rbegin(), Elements.rend(), [element](const auto &e) { return e.get() == element; });
    // A reverse iterator's base is one past its element, so stepping on by one first gives the
    // forward iterator of the element itself.
    if (it != Elements.rend())
        Elements.erase(std::next(it).base());
}

// Frees nothing. Losing either end of the selection, or the double-clicked word, clears the whole
// selection, as one end alone has no meaning.
void TZendraDocument::ForgetElement(TZendraElement *element) {
    for (TZendraElement **slot : {&Hovered, &Pressed, &Focused, &TitleElement})
        if (*slot == element)
            *slot = nullptr;
    Selected.erase(element);
    if (element == SelectionStart || element == SelectionEnd || element == ClickedText)
        ClearSelection();
}

void TZendraDocument::InvalidateRenderTree() {
    // Further calls before the next rebuild are swallowed, so Changed is called once for a whole
    // batch of changes.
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
    // A longer language matches on a whole subtag: with lang "en", "en-US" has '-' at index 2 and
    // matches, while "eng" does not.
    return own.size() > lang.size() && own[lang.size()] == '-' && SameTextAscii(own.substr(0, lang.size()), lang);
}

} // namespace zendra
