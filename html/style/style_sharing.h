// Shared computed records. Within one style pass, an element whose declarations equal those of an
// element computed before it, under the same parent record and with the same kind of content,
// takes that element's record, and its declarations, instead of its own: a paragraph of a long
// page, a cell of a large table and their text share one record with every sibling styled alike.
// A record or a declared style that is shared is never written again; an element that must
// change one takes its own (TZendraElement::OwnCss, TZendraHtmlTag::OwnDeclarations).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>

#include "style_source.h"
#include "zendra_css_properties.h"

namespace zendra {

class TZendraStyleSharing {
public:
    // The record computed before in this pass from equal declarations under parent, else none.
    // key is set when the declarations can be shared at all: not when they hold deferred or raw
    // values, or a font size in container units, which reads more than the parent.
    struct TShared {
        std::shared_ptr<TZendraCssProperties> Record;
        std::shared_ptr<TZendraStyle> Declarations; // equal to the ones looked up
    };
    const TShared *Find(const TZendraStyle &declared, const TZendraCssProperties *parent, bool replaced,
                        std::optional<size_t> &key) const;
    // Offers a record just computed from the declarations under key; records that hold pictures
    // or gradients (whose painting keeps per-box caches) are not shared.
    void Remember(std::shared_ptr<TZendraStyle> declared, std::shared_ptr<const TZendraCssProperties> parent,
                  bool replaced, size_t key, std::shared_ptr<TZendraCssProperties> record);

private:
    struct TEntry {
        TShared Shared;
        std::shared_ptr<const TZendraCssProperties> Parent; // kept, so that its address is not reused
        bool Replaced;
    };
    std::unordered_multimap<size_t, TEntry> Entries;
};

// Equal declared styles while the cascade fills them: every element whose rules and hints so far
// gave the same declarations, in the same order and importance, holds one of them. A document
// keeps a pool while it is built, so that its elements' declared styles are not all held at once
// before they are computed.
class TZendraDeclarationPool {
public:
    // Replaces declarations by an equal one already pooled, or pools them.
    void Intern(std::shared_ptr<TZendraStyle> &declarations);
    void Clear() { Entries.clear(); }

private:
    std::unordered_multimap<size_t, std::shared_ptr<TZendraStyle>> Entries;
};

// Computes the source's record: a shared one from the pass under way when one fits, else the
// source's own record computed again (a fresh one when the old one is shared). parent is the
// parent's record, none for the root; declarations holds the source's declared style, which is
// replaced by the equal one of the element it shares with.
void ComputeStyle(TZendraStyleSource &source, std::shared_ptr<TZendraCssProperties> &record,
                  const std::shared_ptr<const TZendraCssProperties> &parent,
                  std::shared_ptr<TZendraStyle> &declarations);

} // namespace zendra
