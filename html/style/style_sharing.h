// Shared computed records. Within one style pass, an element whose declarations equal those of an
// element computed before it, under the same parent record and with the same kind of content,
// takes that element's record instead of a record of its own: a paragraph of a long page, a cell
// of a large table and their text share one record with every sibling styled alike. A record
// that is shared is never written again; an element that must change its record takes a fresh
// one (TZendraElement::OwnCss).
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
    std::shared_ptr<TZendraCssProperties> Find(const TZendraStyle &declared, const TZendraCssProperties *parent,
                                               bool replaced, std::optional<size_t> &key) const;
    // Offers a record just computed from the declarations under key; records that hold pictures
    // or gradients (whose painting keeps per-box caches) are not shared.
    void Remember(const TZendraStyle &declared, std::shared_ptr<const TZendraCssProperties> parent, bool replaced,
                  size_t key, std::shared_ptr<TZendraCssProperties> record);

private:
    struct TEntry {
        const TZendraStyle *Declared;                       // the first element's, unchanged while the pass lasts
        std::shared_ptr<const TZendraCssProperties> Parent; // kept, so that its address is not reused
        bool Replaced;
        std::shared_ptr<TZendraCssProperties> Record;
    };
    std::unordered_multimap<size_t, TEntry> Entries;
};

// Computes the source's record: a shared one from the pass under way when one fits, else the
// source's own record computed again (a fresh one when the old one is shared). parent is the
// parent's record, none for the root.
void ComputeStyle(TZendraStyleSource &source, std::shared_ptr<TZendraCssProperties> &record,
                  const std::shared_ptr<const TZendraCssProperties> &parent);

} // namespace zendra
