// Feeds arbitrary bytes as a declaration block into a declared style, then resolves its var()
// references (against itself and a parent holding the same block) and its deferred math, and
// combines it into another style. Checks that every stored value has a known kind with only its
// own list set, that resolved lengths stay within the engine's limits, and that grid track lists
// stay within their cap.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "css_style.h"
#include "css_variables.h"
#include "dom_startup.h"

using namespace zendra;

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

class Element : public TZendraStyledElement {
public:
    const TZendraStyle *GetDeclaredStyle() const override { return &Style; }
    const TZendraStyledElement *GetParentHtmlElement() const override { return Parent; }
    TZendraStyle Style;
    const Element *Parent = nullptr;
};

void CheckLength(const TZendraCssLength &l) {
    Check(l.Units <= cssUnitsCalc && l.MathKind <= mkClamp);
    Check(l.OperandCount >= 0 && l.OperandCount <= 3);
    Check(l.MathKind == mkNone || l.Units == cssUnitsCalc);
    float resolved = l.CalcPercent(123.5f);
    Check(!std::isnan(resolved) && std::fabs(resolved) <= kCssLengthLimit);
}

void CheckStyle(const TZendraStyle &style) {
    for (const auto &[id, v] : style.Properties) {
        Check(v.Kind <= pkTokenList && v.Kind != pkEmpty);
        Check(v.Order > 0 && v.Order <= style.Counter);
        Check(v.IntList().empty() || v.Kind == pkIntList);
        Check(v.LengthList().empty() || v.Kind == pkLengthList);
        Check(v.StringList().empty() || v.Kind == pkStringList);
        Check(v.SizeList().empty() || v.Kind == pkSizeList);
        Check(v.Tokens().empty() || v.Kind == pkTokenList);
        Check(!v.HasVar || v.Kind == pkTokenList);
        if (v.Kind == pkLength)
            CheckLength(v.Length);
        for (const TZendraCssLength &l : v.LengthList())
            CheckLength(l);
        Check(v.LengthList().size() <= 3 * kMaxGridTracks);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = (ZendraDomStartup(), true);
    (void)started;
    std::string_view text(reinterpret_cast<const char *>(data), size);
    Element parent, child;
    parent.Style.ParseDeclarations(text, "http://base/");
    child.Style.ParseDeclarations(text, "http://child/");
    child.Parent = &parent;
    CheckStyle(child.Style);
    child.Style.ResolveVariables(&child);
    CheckStyle(child.Style);
    TZendraCalcContext context{16, 16, 8, 8, 1024, 768};
    child.Style.ResolveDeferred(context);
    Check(ActiveCalcContext == nullptr && child.Style.FixedOrder == 0);
    CheckStyle(child.Style);
    TZendraStyle combined;
    combined.Combine(parent.Style);
    combined.Combine(child.Style);
    CheckStyle(combined);
    SubstituteCssVariables(text, &child);
    return 0;
}
