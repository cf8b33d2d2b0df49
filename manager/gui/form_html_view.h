// The HTML view as forms place it: borderless, no tab stop, the parent's colour showing through,
// the wheel swallowed (it neither scrolls nor zooms), the program's resources behind "@" + name;
// with the helpers that load a page in the form's colour scheme and font and fit the view's
// height to it.
#pragma once

#include <string>
#include <string_view>

#include "html_view_control.h"

namespace mgr {

class TZendraHtmlView : public zendra::TZendraHtmlView {
public:
    TZendraHtmlView();

protected:
    bool DoMouseWheel(tvui::TShiftState shift, int32_t wheelDelta, tvui::TPoint mousePos) override;
};

// The button face's weighted brightness (299 R + 587 G + 114 B) is below 128000.
bool IsDarkFormColor();
zendra::TZendraColorScheme FormColorScheme();
// "font:<px>px <family>;color:#rrggbb": the desktop's font in CSS px at the view's scale and the
// button-text colour.
std::string DefaultFontCss(const zendra::TZendraHtmlViewBase &view);
// Lays the page out at the view's width and sets the view's height to the page's.
void FitHeight(zendra::TZendraHtmlViewBase &view);
// Loads html in the form's colour scheme, then fits the height.
void LoadDocument(zendra::TZendraHtmlViewBase &view, std::string_view html);
// A whole page: the colour variables, css, the default font on body, and body.
void LoadHtmlPage(zendra::TZendraHtmlViewBase &view, std::string_view body, std::string_view css);

} // namespace mgr
