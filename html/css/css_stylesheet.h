// A style sheet: the style rules of one cascade origin as selectors pointing at their declaration
// blocks and media contexts, with @media, @supports, @layer (as if unlayered) and @font-face;
// @charset, @import and every other at-rule are skipped. Selectors are kept in cascade order once
// sorted, and indexed by the key of their rightmost compound (its first id, else its first class,
// else its tag) so that matching an element looks only at candidates. Each entry of the index
// carries the selector's place in cascade order and the hashes of the names its ancestors must
// carry, so that candidates are filtered and put in order without reading a selector.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "css_ancestor_filter.h"
#include "css_font_face.h"
#include "css_media_query.h"
#include "css_parser.h"
#include "css_selector.h"
#include "css_style.h"

namespace zendra {

// A selector in the index.
struct TZendraIndexedSelector {
    TZendraCssSelector *Selector; // not owned
    uint32_t Rank;                // its place in the sheet's cascade order
    TZendraAncestorHashes Ancestors;
};

class TZendraStylesheet {
public:
    // The entries of one key, in cascade order.
    using TSelectorList = std::span<const TZendraIndexedSelector>;

    TZendraStylesheet() = default;
    TZendraStylesheet(TZendraStylesheet &&) = default;
    // Selectors and Styles go before Arena, and the index before IndexArena, which the default
    // order of members would free first.
    ~TZendraStylesheet() {
        ClearIndex();
        Selectors.clear();
        Styles.clear();
    }
    TZendraStylesheet &operator=(TZendraStylesheet &&) = default;

    TZendraCssSelectorList Selectors; // in order of addition; in cascade order once sorted
    // One per style rule that kept a selector; a deque holds them in blocks and never moves one,
    // so the selectors' pointers stay valid as rules are added.
    std::deque<TZendraStyle> Styles;
    // A context matches when every list in it matches; the lists themselves live in MediaLists.
    std::vector<std::unique_ptr<TZendraMediaQueryListList>> MediaContexts;
    std::vector<std::unique_ptr<TZendraMediaQueryList>> MediaLists;
    int32_t NextOrder = 0;
    bool IndexBuilt = false;
    // Where @font-face rules go; set only while author text is parsed. Not owned.
    TZendraFontFaceList *FontFaces = nullptr;

    // Tokenizes the text and adds its rules. A media context given (the sheet's media
    // attribute) is taken over and guards every rule of the text.
    void ParseText(std::string_view text, const std::string &baseUrl, int32_t quirks,
                   std::unique_ptr<TZendraMediaQueryListList> media, bool topLevel);
    // Adds the rules of a token list under a media context of this sheet (none: every medium).
    void ParseRules(const TZendraCssTokenList &tokens, const std::string &baseUrl, int32_t quirks,
                    TZendraMediaQueryListList *media, bool topLevel);
    // False when the prelude holds no valid selector; nothing is added then. Both read the
    // rule's block where the parser left it open, or else take its tokens over: a raw rule is
    // read once.
    bool AddRule(TZendraCssRawRule &rule, TZendraCssParser &parser, const std::string &baseUrl, int32_t quirks,
                 TZendraMediaQueryListList *media);
    void AddMediaRule(TZendraCssRawRule &rule, TZendraCssParser &parser, const std::string &baseUrl, int32_t quirks,
                      TZendraMediaQueryListList *parentMedia);
    // Cascade order, then a new index.
    void SortSelectors();
    void ClearIndex();

    // The entries under the key; empty when there are none or the index is not built.
    TSelectorList SelectorsByTag(int32_t tagId) const;
    TSelectorList SelectorsByClass(int32_t classId) const;
    TSelectorList SelectorsById(int32_t idValueId) const;
    TSelectorList UnindexedSelectors() const;

    void UpdateMedia(const TZendraMediaFeatures &features);
    // Whether some media context matches under one feature set and not under the other.
    bool MediaResultChanged(const TZendraMediaFeatures &a, const TZendraMediaFeatures &b) const;

private:
    // Which index a selector goes into, by the key of its rightmost compound, and under what;
    // what its entry there carries of it.
    struct TIndexKey {
        enum : uint8_t { Id, Class, Tag, None } Kind;
        int32_t Key;
        TZendraAncestorHashes Ancestors;
    };
    static TIndexKey IndexKeyOf(const TZendraCssSelector &selector);
    // The index of Selectors, in cascade order, given the key of each.
    void BuildIndex(const std::vector<TIndexKey> &keys);

    // Takes a context over: its lists move into MediaLists.
    TZendraMediaQueryListList *AdoptMediaContext(std::unique_ptr<TZendraMediaQueryListList> media);

    // Every entry once, grouped by key, each key's entries in cascade order. The dictionaries
    // take their nodes from an arena of the index's own, which a rebuild drops at once.
    struct TIndex {
        struct TRange {
            uint32_t Begin = 0, Count = 0;
        };
        using TRanges = std::pmr::unordered_map<int32_t, TRange>;
        explicit TIndex(std::pmr::memory_resource *arena) : ByKind{TRanges(arena), TRanges(arena), TRanges(arena)} {}
        TSelectorList Entries(TRange range) const { return TSelectorList(All).subspan(range.Begin, range.Count); }
        TSelectorList Lookup(uint8_t kind, int32_t key) const;

        TRanges ByKind[3]; // by the kind of TIndexKey: ids, classes, tags
        TRange Unindexed;
        std::vector<TZendraIndexedSelector> All;
    };
    TSelectorList Lookup(uint8_t kind, int32_t key) const;

    std::unique_ptr<TIndex> Index;
    // Where the index above keeps its nodes and lists. Declared after it, so that a sheet assigned
    // over frees its old index first; the destructor clears the index before the arena goes.
    std::unique_ptr<std::pmr::monotonic_buffer_resource> IndexArena;
    // Where the compounds of Selectors keep their simple selectors and the property maps of
    // Styles their nodes: a sheet's rules are stored once and freed together, so they are laid
    // out one after another and never freed one by one. Declared last, so that a sheet assigned
    // over frees its old selectors and styles first.
    std::unique_ptr<std::pmr::monotonic_buffer_resource> Arena;
};

// The @supports test of a prelude (component values); nesting beyond 256 levels is false.
bool ParseSupportsCondition(const TZendraCssTokenList &tokens, int32_t depth);
bool EvaluateSupportsCondition(const TZendraCssToken &token, int32_t depth);

} // namespace zendra
