// Style sheets: rules and at-rules into selectors, declared styles and media contexts; the sort
// and the index; media updates.
#include "css_stylesheet.h"

#include "css_tokenizer.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// The arena's first block; each next one is larger.
constexpr size_t kArenaFirstBlock = 16 * 1024;

void AddRules(TZendraStylesheet &sheet, TZendraCssParser &parser, bool topLevel, const std::string &baseUrl,
              int32_t quirks, TZendraMediaQueryListList *media);

// The rules of a rule's block: read in place where the parser left it open, else from the
// block's tokens, which are taken over.
void AddNestedRules(TZendraStylesheet &sheet, TZendraCssParser &parser, TZendraCssRawRule &rule,
                    const std::string &baseUrl, int32_t quirks, TZendraMediaQueryListList *media) {
    if (rule.BlockOpen) {
        AddRules(sheet, parser, false, baseUrl, quirks, media);
        return;
    }
    if (!rule.Block)
        return;
    TZendraCssTokenList &block = rule.Block->Children;
    auto nested = TZendraCssParser::Consuming(block);
    nested.BlocksWithoutWhitespace = true;
    AddRules(sheet, nested, false, baseUrl, quirks, media);
    block.clear();
}

void AddFontFace(TZendraStylesheet &sheet, TZendraCssParser &parser, TZendraCssRawRule &rule,
                 const std::string &baseUrl) {
    if (rule.BlockOpen)
        rule.Block = parser.ReadOpenBlock();
    if (rule.Block && sheet.FontFaces)
        if (auto entry = ParseFontFaceRule(rule.Block->Children, baseUrl))
            sheet.FontFaces->push_back(std::move(entry));
}

// Rules are added as the parser reads them, one at a time, and each is dropped once added: a
// sheet never holds more than the rule being added. The parser leaves each block open, so that
// a style rule's declarations and the rules of @media, @supports and @layer are read in place,
// never gathered first. A style rule's block becomes a declared style, which keeps no whitespace
// and no nested rule, so the parser leaves its whitespace out.
void AddRules(TZendraStylesheet &sheet, TZendraCssParser &parser, bool topLevel, const std::string &baseUrl,
              int32_t quirks, TZendraMediaQueryListList *media) {
    for (TZendraCssRawRule rule; parser.ConsumeNextRule(topLevel, rule);) {
        if (!rule.IsAtRule) {
            sheet.AddRule(rule, parser, baseUrl, quirks, media);
            continue;
        }
        int32_t name = StringToId(rule.Name);
        if (name == zsid_media)
            sheet.AddMediaRule(rule, parser, baseUrl, quirks, media);
        else if (name == zsid_layer || (name == zsid_supports && ParseSupportsCondition(rule.Prelude, 0)))
            AddNestedRules(sheet, parser, rule, baseUrl, quirks, media);
        else if (name == zsid_font_face)
            AddFontFace(sheet, parser, rule, baseUrl);
        else if (rule.BlockOpen)
            parser.SkipOpenBlock();
        // @charset, @import (imported sheets are not loaded) and every other at-rule: skipped.
    }
}

} // namespace

void TZendraStylesheet::ParseText(std::string_view text, const std::string &baseUrl, int32_t quirks,
                                  std::unique_ptr<TZendraMediaQueryListList> media, bool topLevel) {
    TZendraMediaQueryListList *context = media ? AdoptMediaContext(std::move(media)) : nullptr;
    TZendraCssTokenizer tokenizer(text);
    TZendraCssParser parser(tokenizer);
    parser.BlocksWithoutWhitespace = true;
    parser.BlocksLeftOpen = true;
    AddRules(*this, parser, topLevel, baseUrl, quirks, context);
}

void TZendraStylesheet::ParseRules(const TZendraCssTokenList &tokens, const std::string &baseUrl, int32_t quirks,
                                   TZendraMediaQueryListList *media, bool topLevel) {
    TZendraCssParser parser(tokens);
    parser.BlocksWithoutWhitespace = true;
    parser.BlocksLeftOpen = true;
    AddRules(*this, parser, topLevel, baseUrl, quirks, media);
}

TZendraMediaQueryListList *TZendraStylesheet::AdoptMediaContext(std::unique_ptr<TZendraMediaQueryListList> media) {
    for (auto &list : media->ReleaseLists())
        MediaLists.push_back(std::move(list));
    MediaContexts.push_back(std::move(media));
    return MediaContexts.back().get();
}

bool TZendraStylesheet::AddRule(TZendraCssRawRule &rule, TZendraCssParser &parser, const std::string &baseUrl,
                                int32_t quirks, TZendraMediaQueryListList *media) {
    // The prelude is already component values, and the selector parser only reads it. The
    // selectors go straight onto the sheet's list.
    if (!Arena)
        Arena = std::make_unique<std::pmr::monotonic_buffer_resource>(kArenaFirstBlock);
    size_t first = Selectors.size();
    if (AppendSelectorList(rule.Prelude, 0, quirks, Selectors, Arena.get()) == 0) {
        if (rule.BlockOpen)
            parser.SkipOpenBlock();
        return false;
    }
    TZendraStyle *style = &Styles.emplace_back(Arena.get());
    if (rule.BlockOpen)
        style->AddDeclarations(parser, baseUrl);
    else if (rule.Block)
        style->AddDeclarations(std::move(rule.Block->Children), baseUrl);
    for (size_t i = first; i < Selectors.size(); ++i) {
        TZendraCssSelector &selector = *Selectors[i];
        selector.Style = style;
        selector.Media = media;
        selector.CalcSpecificity();
        selector.Order = NextOrder++;
    }
    return true;
}

void TZendraStylesheet::AddMediaRule(TZendraCssRawRule &rule, TZendraCssParser &parser, const std::string &baseUrl,
                                     int32_t quirks, TZendraMediaQueryListList *parentMedia) {
    if (!rule.Block && !rule.BlockOpen)
        return;
    MediaLists.push_back(ParseMediaQueryList(std::move(rule.Prelude)));
    auto context = std::make_unique<TZendraMediaQueryListList>();
    if (parentMedia)
        for (TZendraMediaQueryList *list : parentMedia->Lists)
            context->AddShared(list);
    context->AddShared(MediaLists.back().get());
    MediaContexts.push_back(std::move(context));
    AddNestedRules(*this, parser, rule, baseUrl, quirks, MediaContexts.back().get());
}

// One pass over the selectors in the order they were added, which is the order they lie in
// memory, reads what both the sort and the index need; neither reads a selector again.
void TZendraStylesheet::SortSelectors() {
    size_t n = Selectors.size();
    std::vector<TZendraCascadeKey> keys(n);
    std::vector<TIndexKey> indexKeys(n);
    for (size_t i = 0; i < n; ++i) {
        keys[i] = CascadeKeyOf(*Selectors[i], uint32_t(i));
        indexKeys[i] = IndexKeyOf(*Selectors[i]);
    }
    SortCascadeKeys(keys);
    ReorderByCascadeKeys(Selectors, keys);
    ReorderByCascadeKeys(indexKeys, keys);
    BuildIndex(indexKeys);
}

TZendraStylesheet::TIndexKey TZendraStylesheet::IndexKeyOf(const TZendraCssSelector &selector) {
    const TZendraCompoundSelector &compound = selector.Compound;
    const TZendraAttrSelector *firstId = nullptr, *firstClass = nullptr;
    for (const TZendraAttrSelector &item : compound.Items) {
        if (item.Kind == skId && !firstId)
            firstId = &item;
        else if (item.Kind == skClass && !firstClass)
            firstClass = &item;
    }
    const TZendraAncestorHashes ancestors = AncestorHashesOf(selector);
    if (firstId)
        return {TIndexKey::Id, firstId->NameId, ancestors};
    if (firstClass)
        return {TIndexKey::Class, firstClass->NameId, ancestors};
    if (compound.TagId != UniversalId)
        return {TIndexKey::Tag, compound.TagId, ancestors};
    return {TIndexKey::None, 0, ancestors};
}

// Two passes: the first counts each key's entries, the second puts them in place, so that every
// key's entries lie together in cascade order and nothing is allocated twice.
void TZendraStylesheet::BuildIndex(const std::vector<TIndexKey> &keys) {
    ClearIndex();
    IndexArena = std::make_unique<std::pmr::monotonic_buffer_resource>(kArenaFirstBlock);
    Index = std::make_unique<TIndex>(IndexArena.get());
    auto rangeOf = [this](const TIndexKey &key) -> TIndex::TRange & {
        return key.Kind == TIndexKey::None ? Index->Unindexed : Index->ByKind[key.Kind][key.Key];
    };
    for (const TIndexKey &key : keys)
        ++rangeOf(key).Count;
    uint32_t begin = 0;
    auto place = [&begin](TIndex::TRange &range) {
        range.Begin = begin;
        begin += range.Count;
        range.Count = 0;
    };
    for (TIndex::TRanges &ranges : Index->ByKind)
        for (auto &[key, range] : ranges)
            place(range);
    place(Index->Unindexed);
    Index->All.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        TIndex::TRange &range = rangeOf(keys[i]);
        Index->All[range.Begin + range.Count++] = {Selectors[i].get(), uint32_t(i), keys[i].Ancestors};
    }
    IndexBuilt = true;
}

void TZendraStylesheet::ClearIndex() {
    Index.reset();
    IndexArena.reset();
    IndexBuilt = false;
}

TZendraStylesheet::TSelectorList TZendraStylesheet::TIndex::Lookup(uint8_t kind, int32_t key) const {
    auto it = ByKind[kind].find(key);
    return it == ByKind[kind].end() ? TSelectorList() : Entries(it->second);
}

TZendraStylesheet::TSelectorList TZendraStylesheet::Lookup(uint8_t kind, int32_t key) const {
    return Index ? Index->Lookup(kind, key) : TSelectorList();
}

TZendraStylesheet::TSelectorList TZendraStylesheet::SelectorsByTag(int32_t tagId) const {
    return Lookup(TIndexKey::Tag, tagId);
}

TZendraStylesheet::TSelectorList TZendraStylesheet::SelectorsByClass(int32_t classId) const {
    return Lookup(TIndexKey::Class, classId);
}

TZendraStylesheet::TSelectorList TZendraStylesheet::SelectorsById(int32_t idValueId) const {
    return Lookup(TIndexKey::Id, idValueId);
}

TZendraStylesheet::TSelectorList TZendraStylesheet::UnindexedSelectors() const {
    return Index ? Index->Entries(Index->Unindexed) : TSelectorList();
}

void TZendraStylesheet::UpdateMedia(const TZendraMediaFeatures &features) {
    for (const auto &context : MediaContexts)
        context->Update(features);
}

bool TZendraStylesheet::MediaResultChanged(const TZendraMediaFeatures &a, const TZendraMediaFeatures &b) const {
    for (const auto &context : MediaContexts)
        if (context->Evaluate(a) != context->Evaluate(b))
            return true;
    return false;
}

} // namespace zendra
