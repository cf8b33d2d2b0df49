// Built as part of the style layer: its own headers and the canvas's below are in reach.
#include "style_cascade.h"
#include "zendra_canvas.h"
#include "zendra_css_properties.h"

int HtmlStyleOwnInclude() {
    return sizeof(zendra::TZendraCssProperties) > 0 ? 0 : 1;
}
