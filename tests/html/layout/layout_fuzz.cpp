// Any HTML through layout, painting and hit testing: the document built with the test host and
// its computed style, laid out at a width taken from the first byte, then painted,
// hit and searched at a few points. Nothing may crash, leak or misbehave.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../dom/test_container.h"
#include "document_layout.h"
#include "dom_startup.h"
#include "layout_startup.h"
#include "render_box.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace zendra;
    static bool started = [] {
        ZendraDomStartup();
        ZendraLayoutStartup();
        return true;
    }();
    (void)started;
    if (size == 0)
        return 0;
    const float width = float(data[0]) * 4;
    test::TTestContainer host;
    auto document = TZendraDocument::CreateFromString(std::string(reinterpret_cast<const char *>(data) + 1, size - 1),
                                                      &host, {}, {});
    RenderDocument(*document, width);
    RenderDocument(*document, width / 2 + 1);
    TZendraPosition clip;
    clip.Init(0, 0, 800, 600);
    DrawDocument(*document, nullptr, 0, -50, clip);
    if (auto *root = static_cast<TZendraRenderBox *>(document->RenderRoot.get()))
        for (float p : {1.0f, 37.0f, 333.0f}) {
            root->HitTest(p, p, p, p, {});
            root->HitTestChildren(p, p);
            root->FindNearestText(p, p);
        }
    return 0;
}
