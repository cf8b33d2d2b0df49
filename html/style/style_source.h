// What the style room asks of the document model. The style host is the document: the host's
// defaults for a style pass, the cached fonts, the pictures computed values name. A style source
// is one node: its declared style, its parent in the tree and its computed record. Computing reads
// nothing else, so the document's classes and how style is computed stay apart.
#pragma once

#include <string_view>

#include "zendra_font.h"
#include "zendra_types.h"

namespace zendra {

class TZendraCssProperties;
class TZendraStyle;
class TZendraStyleSharing;
struct TZendraLengthContext;

class TZendraStyleHost {
public:
    // The host's media features and default font, over the defaults the context holds.
    virtual void GetStyleDefaults(TZendraLengthContext &context) = 0;
    // The cached font of the description, made on first use; none (and zero metrics) for size 0.
    virtual void *GetFont(const TZendraFontDescription &description, TZendraFontMetrics &metrics) = 0;
    // A picture that a computed value names, to be loaded by the host.
    virtual void LoadStyleImage(std::string_view url, std::string_view baseUrl) = 0;

    // The answers of the style pass under way (TZendraStylePassScope) and its shared records,
    // none between passes.
    TZendraLengthContext *StylePass = nullptr;
    TZendraStyleSharing *StyleSharing = nullptr;

protected:
    ~TZendraStyleHost() = default;
};

class TZendraStyleSource {
public:
    // The declared style the cascade filled, none for a node without one (text, comments).
    // Deferred values are resolved in it once the font is known.
    virtual TZendraStyle *GetDeclarations() = 0;
    virtual const TZendraStyleSource *GetStyleParent() const = 0;
    virtual const TZendraCssProperties &GetComputedStyle() const = 0;
    // Replaced content (a picture, a control) turns display inline into inline-block.
    virtual bool HasReplacedContent() const = 0;
    // None for a node outside any document.
    virtual TZendraStyleHost *GetStyleHost() const = 0;

protected:
    ~TZendraStyleSource() = default;
};

} // namespace zendra
