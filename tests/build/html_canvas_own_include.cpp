// Built as part of the canvas layer: its own headers are in reach.
#include "zendra_canvas.h"

int HtmlCanvasOwnInclude() {
    return sizeof(zendra::TZendraPosition) > 0 ? 0 : 1;
}
