// The document's layout and paint entries over its render tree: the normal-flow layout of the
// root box at a width, the positioned boxes after it, the content extent with the scroll views,
// and painting from the root element down.
#pragma once

#include "zendra_document.h"

namespace zendra {

class TZendraCanvas;

// Rebuilds a dirty tree first; answers the used width (0 without a root or a tree).
float RenderDocument(TZendraDocument &document, float maxWidth);
void DrawDocument(TZendraDocument &document, TZendraCanvas *canvas, float x, float y, const TZendraPosition &clip);

} // namespace zendra
