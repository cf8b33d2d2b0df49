// The typed reads of the computed-style steps over one element's declared style: the declared
// value of the property when it has the getter's kind, else the parent's computed value when the
// property is inherited (or declared inherit), else the default. member names the parent's value:
// a member pointer, or a function of the parent's computed record.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "css_style.h"
#include "zendra_css_properties.h"

namespace zendra {

struct TZendraDeclaredValues {
    TZendraStyle &DeclaredStyle;
    const TZendraCssProperties *ParentStyle = nullptr; // none for the root

    template <class F> int32_t GetEnumProperty(int32_t propertyId, bool inherited, int32_t def, F member) const {
        const TZendraPropertyValue &value = DeclaredStyle.GetProperty(propertyId);
        if (value.Kind == pkKeyword)
            return value.Keyword;
        const TZendraCssProperties *parent = InheritFrom(value, inherited);
        return parent ? static_cast<int32_t>(std::invoke(member, *parent)) : def;
    }
    template <class F>
    TZendraCssLength GetLengthProperty(int32_t propertyId, bool inherited, const TZendraCssLength &def,
                                       F member) const {
        return GetTyped(propertyId, pkLength, &TZendraPropertyValue::Length, inherited, def, member);
    }
    template <class F>
    TZendraWebColor GetColorProperty(int32_t propertyId, bool inherited, const TZendraWebColor &def, F member) const {
        return GetTyped(propertyId, pkColor, &TZendraPropertyValue::Color, inherited, def, member);
    }
    template <class F>
    std::string GetStringProperty(int32_t propertyId, bool inherited, const std::string &def, F member) const {
        return GetTyped(propertyId, pkString, &TZendraPropertyValue::Text, inherited, def, member);
    }
    template <class F> float GetNumberProperty(int32_t propertyId, bool inherited, float def, F member) const {
        return GetTyped(propertyId, pkNumber, &TZendraPropertyValue::Number, inherited, def, member);
    }
    // The declared length list, else none; never inherited.
    const std::vector<TZendraCssLength> *GetListProperty(int32_t propertyId) const {
        const TZendraPropertyValue &value = DeclaredStyle.GetProperty(propertyId);
        return value.Kind == pkLengthList ? &value.LengthList() : nullptr;
    }

private:
    const TZendraCssProperties *InheritFrom(const TZendraPropertyValue &value, bool inherited) const {
        return inherited || value.Kind == pkInherit ? ParentStyle : nullptr;
    }
    template <class T, class F>
    T GetTyped(int32_t propertyId, TZendraPropertyKind kind, T TZendraPropertyValue::*field, bool inherited,
               const T &def, F member) const {
        const TZendraPropertyValue &value = DeclaredStyle.GetProperty(propertyId);
        if (value.Kind == kind)
            return value.*field;
        const TZendraCssProperties *parent = InheritFrom(value, inherited);
        return parent ? T(std::invoke(member, *parent)) : def;
    }
};

} // namespace zendra
