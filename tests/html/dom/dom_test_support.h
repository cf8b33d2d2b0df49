// Helpers of the document-model tests: a document built with the test host, elements found by
// tag or id, and declared values read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "dom_startup.h"
#include "test_container.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"

namespace zendra::test {

class DomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZendraDomStartup(); }

    // The user-agent sheet is replaced by a small master sheet unless one is given.
    std::unique_ptr<TZendraDocument> Build(std::string html, std::string_view master = "head{display:none}",
                                           std::string_view user = {}) {
        return TZendraDocument::CreateFromString(std::move(html), &Host, master, user);
    }

    // The first element of the tag in creation order, or the one of that id attribute.
    static TZendraHtmlTag *Find(TZendraDocument &document, std::string_view tagOrId) {
        for (const auto &element : document.Elements) {
            TZendraHtmlTag *tag = AsHtmlTag(element.get());
            if (tag && (tag->GetTagName() == tagOrId || tag->Attr("id") == tagOrId))
                return tag;
        }
        return nullptr;
    }

    // The declared value of the property as CSS-ish text: keyword index (also of a length
    // keyword), colour or length.
    static std::string Declared(const TZendraHtmlTag &element, int32_t propertyId) {
        const TZendraPropertyValue &v = element.DeclaredStyle().GetProperty(propertyId);
        switch (v.Kind) {
        case pkKeyword:
            return "k" + std::to_string(v.Keyword);
        case pkColor:
            return "rgb(" + std::to_string(v.Color.R) + "," + std::to_string(v.Color.G) + "," +
                   std::to_string(v.Color.B) + ")";
        case pkLength:
            if (v.Length.IsPredefined)
                return "k" + std::to_string(v.Length.KeywordIndex);
            return std::to_string(int(v.Length.Value));
        case pkString:
            return v.Text;
        case pkEmpty:
            return "-";
        default:
            return "kind" + std::to_string(v.Kind);
        }
    }

    TTestContainer Host;
};

} // namespace zendra::test
