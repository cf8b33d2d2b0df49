// Built as part of the canvas layer: a header of the document above it must not be found.
#include "zendra_canvas.h"
#include "zendra_document.h"

int HtmlCanvasBackInclude() {
    return sizeof(zendra::TZendraDocument) > 0 ? 0 : 1;
}
