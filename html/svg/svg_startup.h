// The SVG renderer's start-up: it becomes the canvas's maker of SVG pictures, through which the
// canvas loads ".svg" images and data URLs and the document draws inline svg elements.
#pragma once

namespace zendra {

void ZendraSvgStartup();

} // namespace zendra
