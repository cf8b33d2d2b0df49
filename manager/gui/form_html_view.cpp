/*
 * Turns a piece of HTML into a page inside a view and makes the view as tall as that page.
 * LoadHtmlPage wraps a body and styles into a document, LoadDocument picks the colour scheme and
 * loads it, and FitHeight lays it out and sets the height. The colours come from the desktop's
 * button face and button text, so a page matches the form around it.
 */
#include "form_html_view.h"

#include <cmath>
#include <cstdio>

#include "components/controls/window_services.h"
#include "document_layout.h"
#include "forms_startup.h"
#include "layout_startup.h"
#include "resources.h"
#include "shared_style.h"
#include "svg_startup.h"
#include "zendra_document.h"

namespace mgr {

TZendraHtmlView::TZendraHtmlView() {
    // The engine's parts a page may need: form controls, SVG pictures and images, layout.
    zendra::ZendraFormsStartup();
    zendra::ZendraSvgStartup();
    zendra::ZendraLayoutStartup();
    SetBorderStyle(tvui::TBorderStyle::bsNone);
    TabStop = false;
    SetColor(tvui::clDefault);
    // An empty resource counts as not found. The stream is rewound after the write, because the
    // reader would otherwise start at its end and get nothing.
    Core().GetContainer().ReadResource = [](std::string_view name, zendra::TMemoryStream &stream) {
        std::string_view text = FindTextResource(name);
        if (text.empty())
            return false;
        stream.Write(text.data(), text.size());
        stream.SetPosition(0);
        return true;
    };
}

bool TZendraHtmlView::DoMouseWheel(tvui::TShiftState, int32_t, tvui::TPoint) {
    return true;
}

bool IsDarkFormColor() {
    return tvui::IsDarkButtonFace();
}

zendra::TZendraColorScheme FormColorScheme() {
    return IsDarkFormColor() ? zendra::zcsDark : zendra::zcsLight;
}

std::string DefaultFontCss(const zendra::TZendraHtmlViewBase &view) {
    const tvui::TGuiFont font = tvui::GetDefaultGuiFont();
    const double scale = view.Core().GetEffectiveScale();
    // The font height may be negative, hence the abs. It is in device pixels while the page is
    // scaled again when drawn, so the scale is divided out: -18 at scale 1.5 gives 12px.
    int size = int(std::lround(std::abs(font.PixelHeight) / (scale > 0 ? scale : 1.0)));
    if (size == 0)
        size = 12;
    const std::string family =
        font.Family.empty() || font.Family == "default" ? "sans-serif" : "\"" + font.Family + "\",sans-serif";
    const tvui::TColor text = tvui::GetSysColor(tvui::COLOR_BTNTEXT); // 0x00BBGGRR
    char colour[8];
    // Red sits in the lowest byte, so the bytes are printed from low to high: 0x00332211 becomes
    // 112233. Six digits and the terminator fit the buffer.
    std::snprintf(colour, sizeof colour, "%02x%02x%02x", unsigned(text & 0xFF), unsigned((text >> 8) & 0xFF),
                  unsigned((text >> 16) & 0xFF));
    return "font:" + std::to_string(size) + "px " + family + ";color:#" + colour;
}

void FitHeight(zendra::TZendraHtmlViewBase &view) {
    zendra::TZendraDocument *document = view.GetDocument();
    if (!document)
        return;
    const double scale = view.Core().GetEffectiveScale();
    // A view that has no client width yet is measured by its design width, scaled to device
    // pixels.
    int32_t width = view.GetClientWidth();
    if (width <= 0)
        width = view.Scale(view.GetDesignBounds().Width());
    zendra::RenderDocument(*document, std::round(float(width / scale)));
    // The layout works in CSS pixels and SetBounds in design units. With both scales at 1.5, a
    // client width of 900 is laid out at 600, and a content height of 100.4 becomes 150.6 device
    // pixels and then 101 units. Rounding up keeps the last line from being cut.
    const double height = document->ContentHeight * scale;
    const tvui::TRect bounds = view.GetDesignBounds();
    view.SetBounds(bounds.Left, bounds.Top, bounds.Width(), int32_t(std::ceil(height / view.GetDpiScale())));
}

void LoadDocument(zendra::TZendraHtmlViewBase &view, std::string_view html) {
    view.SetColorScheme(FormColorScheme());
    view.LoadHtml(html, "");
    FitHeight(view);
}

void LoadHtmlPage(zendra::TZendraHtmlViewBase &view, std::string_view body, std::string_view css) {
    std::string page = "<html><head><style>";
    // The body rule follows css, so its font and colour win over an equally specific body rule
    // there. Both css and body go in verbatim, so the caller must pass finished markup.
    page.append(GetColorCss()).append(css).append("body{").append(DefaultFontCss(view));
    page.append("}</style></head><body>").append(body).append("</body></html>");
    LoadDocument(view, page);
}

} // namespace mgr
