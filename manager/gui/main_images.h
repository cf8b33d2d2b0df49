// The main window's image list: the pictures of the disk rows, the tool bar and the menus, drawn
// from the program's SVG resources by its own SVG renderer at the window's resolution. The Mounted
// Images window shows its rows with the same list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/forms/actions.h"
#include "components/forms/image_list.h"

namespace mgr {

// The list's images by index: the disk rows use 2 (mounted) and 3 (not mounted).
enum TMainImage : int {
    imgAdd,
    imgDelete,
    imgDiskMounted,
    imgDiskUnmounted,
    imgRefresh,
    imgMount,
    imgUnmount,
    imgSave,
    imgHelp,
    kMainImageCount
};

// The image list's side at a resolution: 16 pixels at 96 DPI, scaled and rounded.
int MainImageSize(int pixelsPerInch);
// An SVG document drawn at width x height pixels on a transparent ground: B,G,R,A premultiplied,
// rows top-down; empty when the text is not SVG the renderer can read.
std::vector<uint8_t> RenderSvgPixels(const std::string &svg, int width, int height);
// Sizes the list for the resolution and fills it with every image in index order; false when a
// picture could not be drawn (the list then holds none).
bool LoadMainImages(tvui::TImageList &list, int pixelsPerInch);
// After a change of resolution: the list drawn again at the new one, and every action of the list
// tells its clients (menu items, tool buttons) to take the new pictures.
bool ReloadMainImages(tvui::TImageList &list, int pixelsPerInch, const tvui::TActionList &actions);
// The image an action of the main window shows, -1 for none.
int ActionImageIndex(std::string_view actionName);

} // namespace mgr
