// The main window's image list: every picture drawn by the program's SVG renderer at the
// window's resolution, drawn again when it changes, the disk rows' two images, and the actions
// that show one.
#include "main_images.h"
#include "resources.h"

#include "components/forms/menus.h"
#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <set>

namespace mgr {
namespace {

// The pixels of an image that are not fully transparent.
int Painted(const std::vector<uint8_t> &pixels) {
    int count = 0;
    for (size_t i = 3; i < pixels.size(); i += 4)
        count += pixels[i] != 0;
    return count;
}

TEST(MainImages, EveryPictureIsDrawnAtTheWindowsResolution) {
    for (const auto &[ppi, side] : {std::pair{96, 16}, {120, 20}, {144, 24}, {192, 32}}) {
        tvui::TImageList list;
        ASSERT_TRUE(LoadMainImages(list, ppi)) << ppi;
        EXPECT_EQ(list.GetWidth(), side);
        EXPECT_EQ(list.GetHeight(), side);
        ASSERT_EQ(list.GetCount(), kMainImageCount);
        std::set<std::vector<uint8_t>> distinct;
        for (int i = 0; i < kMainImageCount; ++i) {
            const std::vector<uint8_t> pixels = list.GetPixels(i);
            // Each picture covers much of its square and leaves some of it clear.
            EXPECT_GT(Painted(pixels), side * side / 3) << "image " << i << " at " << ppi;
            EXPECT_LT(Painted(pixels), side * side) << "image " << i << " at " << ppi;
            distinct.insert(pixels);
        }
        EXPECT_EQ(distinct.size(), size_t(kMainImageCount)) << "every image is its own";
    }
    EXPECT_EQ(imgDiskMounted, 2);
    EXPECT_EQ(imgDiskUnmounted, 3);
}

TEST(MainImages, ALoadAtANewResolutionReplacesTheImages) {
    tvui::TImageList list;
    int changes = 0;
    list.AddChangeLink(&changes, [&] { ++changes; });
    ASSERT_TRUE(LoadMainImages(list, 96));
    ASSERT_TRUE(LoadMainImages(list, 144));
    EXPECT_EQ(list.GetCount(), kMainImageCount);
    EXPECT_EQ(list.GetWidth(), 24);
    EXPECT_GT(changes, 2 * kMainImageCount); // the images added twice, and the drop between
    list.RemoveChangeLink(&changes);
}

TEST(MainImages, ANewResolutionGivesTheMenusTheNewPictures) {
    MGR_NEED_DISPLAY();
    tvui::TImageList list;
    ASSERT_TRUE(LoadMainImages(list, 96));
    tvui::TActionList actions;
    actions.Images = &list;
    tvui::TAction add(&actions);
    add.SetCaption("Add...");
    add.SetImageIndex(ActionImageIndex("acAdd"));
    tvui::TPopupMenu menu;
    tvui::TMenuItem &item = menu.Items.Add("");
    item.SetAction(&add);
    auto shown = [&] {
        GtkWidget *box = gtk_bin_get_child(GTK_BIN(item.NativeItem()));
        GList *children = gtk_container_get_children(GTK_CONTAINER(box));
        GdkPixbuf *pixbuf = gtk_image_get_pixbuf(GTK_IMAGE(children->data));
        g_list_free(children);
        return pixbuf;
    };
    ASSERT_EQ(shown(), list.NativeImage(imgAdd));
    void *before = list.NativeImage(imgAdd);
    ASSERT_TRUE(ReloadMainImages(list, 96, actions)); // the same resolution: nothing drawn again
    EXPECT_EQ(list.NativeImage(imgAdd), before);
    ASSERT_TRUE(ReloadMainImages(list, 144, actions));
    EXPECT_EQ(list.GetWidth(), 24);
    EXPECT_EQ(list.GetCount(), kMainImageCount);
    ASSERT_EQ(shown(), list.NativeImage(imgAdd));
    EXPECT_EQ(gdk_pixbuf_get_width(shown()), 24);
}

TEST(MainImages, RenderSvgPixelsRefusesWhatItCannotDraw) {
    EXPECT_TRUE(RenderSvgPixels("not a picture", 16, 16).empty());
    EXPECT_TRUE(RenderSvgPixels("<html></html>", 16, 16).empty());
    const std::string svg(FindTextResource("IMG_DISK_MOUNTED"));
    EXPECT_TRUE(RenderSvgPixels(svg, 0, 16).empty());
    EXPECT_TRUE(RenderSvgPixels(svg, 1 << 20, 1 << 20).empty());
    const std::vector<uint8_t> pixels = RenderSvgPixels(svg, 40, 20);
    ASSERT_EQ(pixels.size(), size_t(40 * 20 * 4));
    // Drawn uniformly scaled and centred: the left and right quarters stay clear.
    for (int y = 0; y < 20; ++y)
        for (int x : {0, 4, 35, 39})
            EXPECT_EQ(pixels[size_t(y * 40 + x) * 4 + 3], 0) << x << "," << y;
}

TEST(MainImages, TheToolBarsActionsShowPictures) {
    for (const char *action :
         {"acAdd", "acDelete", "acRefresh", "acMount", "acUnmount", "acSaveToImage", "acUserManual"}) {
        const int index = ActionImageIndex(action);
        EXPECT_GE(index, 0) << action;
        EXPECT_LT(index, kMainImageCount) << action;
        EXPECT_NE(index, imgDiskMounted) << action;
        EXPECT_NE(index, imgDiskUnmounted) << action;
    }
    EXPECT_EQ(ActionImageIndex("acSaveAs"), ActionImageIndex("acSaveToImage"));
    EXPECT_EQ(ActionImageIndex("acExit"), -1);
    EXPECT_EQ(ActionImageIndex(""), -1);
}

} // namespace
} // namespace mgr
