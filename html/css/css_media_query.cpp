// Evaluation of media query trees against the host's media features, and the feature table.
#include "css_media_query.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "string_id.h"

namespace zendra {

namespace {

// Maps each feature name to its type, value type and allowed keywords. Names listed together in
// one add call get equal copies of the same entry.
struct FeatureTable {
    std::unordered_map<std::string, TMfInfo> Entries;
    TMfInfo Unknown;

    FeatureTable() {
        auto add = [&](std::initializer_list<const char *> names, uint8_t type, uint8_t value,
                       std::initializer_list<const char *> keywords = {}) {
            TMfInfo info;
            info.FeatureType = type;
            info.ValueType = value;
            info.Known = true;
            // Keywords are stored as string ids, the same form in which CurrentValue reports
            // keyword features.
            for (const char *k : keywords)
                info.Keywords.push_back(StringToId(k));
            for (const char *n : names)
                Entries[n] = info;
        };
        add({"width", "height", "device-width", "device-height"}, mftRange, mvtLength);
        add({"aspect-ratio", "device-aspect-ratio"}, mftRange, mvtRatio);
        add({"orientation"}, mftDiscrete, mvtKeyword, {"portrait", "landscape"});
        add({"prefers-color-scheme"}, mftDiscrete, mvtKeyword, {"light", "dark"});
        add({"hover", "any-hover"}, mftDiscrete, mvtKeyword, {"none", "hover"});
        add({"pointer", "any-pointer"}, mftDiscrete, mvtKeyword, {"none", "coarse", "fine"});
        add({"prefers-reduced-motion"}, mftDiscrete, mvtKeyword, {"no-preference", "reduce"});
        add({"resolution"}, mftRange, mvtResolution);
        add({"color", "color-index", "monochrome"}, mftRange, mvtInteger);
    }
};

const FeatureTable &Table() {
    // Built on the first call and kept for the life of the program, so references into it stay
    // valid.
    static const FeatureTable table;
    return table;
}

// Width over height; false when the ratio is not defined (height 0 and width not above 0).
bool AspectRatio(float width, float height, double &out) {
    if (height == 0) {
        if (!(width > 0))
            return false;
        // A large finite number takes the place of an infinite ratio, so ordinary minimum ratios
        // match and maximum ones do not.
        out = 1e9;
        return true;
    }
    out = double(width) / height;
    return true;
}

// The feature's current value; false when the test is false whatever the operator.
bool CurrentValue(std::string_view name, const TZendraMediaFeatures &f, double &x) {
    // Keyword features return their string id as a number, so a test for equality works as it does
    // for lengths. A square viewport counts as portrait. Hover, pointer and reduced motion do not
    // depend on the host: they report hover, fine and no-preference.
    if (name == "width")
        x = f.Width;
    else if (name == "height")
        x = f.Height;
    else if (name == "device-width")
        x = f.DeviceWidth;
    else if (name == "device-height")
        x = f.DeviceHeight;
    else if (name == "orientation")
        x = f.Width <= f.Height ? zsid_portrait : zsid_landscape;
    else if (name == "prefers-color-scheme")
        x = f.Dark ? zsid_dark : zsid_light;
    else if (name == "hover" || name == "any-hover")
        x = zsid_hover;
    else if (name == "pointer" || name == "any-pointer")
        x = StringToId("fine");
    else if (name == "prefers-reduced-motion")
        x = StringToId("no-preference");
    else if (name == "aspect-ratio")
        return AspectRatio(f.Width, f.Height, x);
    else if (name == "device-aspect-ratio")
        return AspectRatio(f.DeviceWidth, f.DeviceHeight, x);
    else if (name == "color")
        x = f.Color;
    else if (name == "color-index")
        x = f.ColorIndex;
    else if (name == "monochrome")
        x = f.Monochrome;
    else if (name == "resolution")
        x = f.Resolution;
    else
        return false;
    return true;
}

} // namespace

// Unknown stays unknown when negated, so a "not" cannot turn it into a match.
uint8_t MediaNot(uint8_t a) {
    return a == mrFalse ? mrTrue : a == mrTrue ? mrFalse : mrUnknown;
}

uint8_t MediaAnd(uint8_t a, uint8_t b) {
    // One false settles the result even when the other side is unknown.
    if (a == mrFalse || b == mrFalse)
        return mrFalse;
    return a == mrTrue && b == mrTrue ? mrTrue : mrUnknown;
}

uint8_t MediaOr(uint8_t a, uint8_t b) {
    // One true settles the result even when the other side is unknown.
    if (a == mrTrue || b == mrTrue)
        return mrTrue;
    return a == mrFalse && b == mrFalse ? mrFalse : mrUnknown;
}

bool CompareMediaValue(double a, int32_t op, double b) {
    // Absorbs rounding: a ratio of 16/9 equals a written 1.77778, as they differ by about
    // 0.000002. The strict operators get no tolerance and fall through to the exact comparison.
    if (std::fabs(a - b) < 1e-5) {
        if (op == mopLessEqual || op == mopGreaterEqual || op == mopEqual)
            return true;
        if (op == mopNotEqual)
            return false;
    }
    switch (op) {
    case mopLessEqual:
        return a <= b;
    case mopGreaterEqual:
        return a >= b;
    case mopNotEqual:
        return a != b;
    case mopLess:
        return a < b;
    case mopEqual:
        return a == b;
    case mopGreater:
        return a > b;
    default:
        return false;
    }
}

// For swapping the two sides of a comparison: 400 <= width becomes width >= 400. Equality
// operators read the same both ways and are returned unchanged.
int32_t FlipMediaOperator(int32_t op) {
    switch (op) {
    case mopLessEqual:
        return mopGreaterEqual;
    case mopGreaterEqual:
        return mopLessEqual;
    case mopLess:
        return mopGreater;
    case mopGreater:
        return mopLess;
    default:
        return op;
    }
}

// An unlisted name yields the shared Unknown entry, so callers get a valid reference in either
// case.
const TMfInfo &MediaFeatureInfo(std::string_view name) {
    const FeatureTable &table = Table();
    auto it = table.Entries.find(std::string(name));
    return it == table.Entries.end() ? table.Unknown : it->second;
}

void RegisterMediaFeatures() {
    Table();
}

bool TZendraMediaFeature::Test(const TZendraMediaFeatures &features) const {
    double x;
    if (!CurrentValue(Name, features, x))
        return false;
    // With a second operator the feature stands in the middle: 400 <= width <= 700 tests 400
    // against x, then x against 700. With a single operator the feature is on the left, so Value1
    // moves to the other side.
    if (Op2)
        return CompareMediaValue(Value1, Op1, x) && CompareMediaValue(x, Op2, Value2);
    return CompareMediaValue(x, Op1, Value1);
}

uint8_t TZendraMediaInParens::Evaluate(const TZendraMediaFeatures &features) const {
    if (Kind == mipFeature && Feature)
        return Feature->Test(features) ? mrTrue : mrFalse;
    if (Kind == mipCondition && Condition)
        return Condition->Evaluate(features);
    // Reached when the kind is neither of the two or its pointer is null.
    return mrUnknown;
}

// With this default, a condition that has no items evaluates to true.
TZendraMediaCondition::TZendraMediaCondition() : Operator(zsid_and) {}

uint8_t TZendraMediaCondition::Evaluate(const TZendraMediaFeatures &features) const {
    // Only the first item is negated; further ones are not looked at.
    if (Operator == zsid_not)
        return Items.empty() ? mrUnknown : MediaNot(Items[0]->Evaluate(features));
    if (Operator == zsid_and) {
        // Starts from the value that leaves an "and" unchanged and stops at the first false. An
        // unknown does not stop the loop, because a later false still decides the result.
        uint8_t r = mrTrue;
        for (size_t i = 0; i < Items.size() && r != mrFalse; ++i)
            r = MediaAnd(r, Items[i]->Evaluate(features));
        return r;
    }
    if (Operator == zsid_or) {
        // The mirror image: starts from false, stops at the first true, and goes on past an
        // unknown.
        uint8_t r = mrFalse;
        for (size_t i = 0; i < Items.size() && r != mrTrue; ++i)
            r = MediaOr(r, Items[i]->Evaluate(features));
        return r;
    }
    return mrFalse;
}

uint8_t TZendraMediaQuery::Evaluate(const TZendraMediaFeatures &features) const {
    // Type 1 matches every host, types 2 and 3 only a host of the same type, and other values
    // match none.
    bool typeMatches = MediaType == 1 || ((MediaType == 2 || MediaType == 3) && features.MediaType == MediaType);
    uint8_t r = mrFalse;
    if (typeMatches)
        r = Condition ? MediaAnd(mrTrue, Condition->Evaluate(features)) : mrTrue;
    // The negation covers type and condition together, so a "not" query whose type differs from
    // the host's is true. An unknown condition stays unknown here.
    return IsNot ? MediaNot(r) : r;
}

bool TZendraMediaQueryList::Evaluate(const TZendraMediaFeatures &features) const {
    // Without this test an empty list would come out false, since the loop starts from mrFalse.
    if (Queries.empty())
        return true;
    uint8_t r = mrFalse;
    for (size_t i = 0; i < Queries.size() && r != mrTrue; ++i)
        r = MediaOr(r, Queries[i]->Evaluate(features));
    // Here three values become two: a list whose best result is unknown does not match.
    return r == mrTrue;
}

void TZendraMediaQueryListList::Add(std::unique_ptr<TZendraMediaQueryList> list) {
    // The raw pointer has to be taken before the move empties list. Lists holds what is evaluated,
    // Owned what is freed with this object.
    Lists.push_back(list.get());
    Owned.push_back(std::move(list));
}

// Ownership stays with the caller, who must keep the list alive for as long as it can be evaluated
// here.
void TZendraMediaQueryListList::AddShared(TZendraMediaQueryList *list) {
    Lists.push_back(list);
}

// Only ownership moves out. Lists still points to the released objects, so the receiver must keep
// them alive while this object is evaluated.
std::vector<std::unique_ptr<TZendraMediaQueryList>> TZendraMediaQueryListList::ReleaseLists() {
    std::vector<std::unique_ptr<TZendraMediaQueryList>> released = std::move(Owned);
    Owned.clear();
    return released;
}

bool TZendraMediaQueryListList::Evaluate(const TZendraMediaFeatures &features) const {
    bool all = true;
    for (const TZendraMediaQueryList *list : Lists)
        all = list->Evaluate(features) && all;
    return all;
}

// Returns whether the result flipped since the last stored one, not whether it matches; the result
// itself is left in Matched.
bool TZendraMediaQueryListList::Update(const TZendraMediaFeatures &features) {
    bool matched = Evaluate(features);
    bool changed = matched != Matched;
    Matched = matched;
    return changed;
}

} // namespace zendra
