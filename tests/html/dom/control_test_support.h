// Helpers of the form-control tests: documents built with the native test host, whose recording
// canvas receives the controls' drawing, elements by id, and a control's box at a place.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dom_startup.h"
#include "recording_canvas.h"
#include "zendra_document.h"
#include "zendra_html_tag.h"
#include "zendra_render_item.h"

namespace zendra::test {

class ControlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZendraDomStartup(); }

    TZendraDocument &Build(const std::string &body, const std::string &css = {}) {
        Document = TZendraDocument::CreateFromString("<!DOCTYPE html><style>" + css + "</style><body>" + body, &Host,
                                                     "head{display:none}", {});
        Host.ClickLog.clear();
        return *Document;
    }
    template <class T = TZendraHtmlTag> T *Get(std::string_view id) {
        for (const auto &element : Document->Elements)
            if (element->GetAttribute("id", {}) == id)
                return dynamic_cast<T *>(element.get());
        return nullptr;
    }
    // The element's drawing into a box of the content rectangle (x, y, w, h).
    std::vector<std::string> Paint(TZendraElement &element, float x, float y, float w, float h,
                                   const TZendraMargins &padding = {}) {
        TZendraRenderItem box(&element, bkInline);
        box.X = x, box.Y = y, box.Width = w, box.Height = h;
        box.SetPaddings(padding);
        Host.Canvas.Calls.clear();
        element.Draw(nullptr, 0, 0, nullptr, box);
        return Host.Canvas.Calls;
    }

    TNativeTestContainer Host; // outlives the document
    std::unique_ptr<TZendraDocument> Document;
};

} // namespace zendra::test
