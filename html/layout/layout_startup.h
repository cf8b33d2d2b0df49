// Start-up of layout: registers its box classes with the document model (the maker of boxes by
// display, the normaliser of a built tree, the formatting-context classes of normalisation), the
// list-marker text, and the element painting that every box's paint calls. Call after
// ZendraDomStartup, before any document is built; later calls do nothing new.
#pragma once

namespace zendra {

void ZendraLayoutStartup();

} // namespace zendra
