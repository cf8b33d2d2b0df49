// Dark mode: the palette, the HSV helpers, and a window drawn light and dark.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "components/controls/native.h"
#include "components/controls/window_services.h"
#include "components/forms/std_controls.h"
#include "dark_mode.h"
#include "display_test_support.h"

namespace mgr {
namespace {

// Checks the dark palette entry by entry, the lighten and darken arithmetic, and the effect on a
// real GTK window. Colours are packed with red in the lowest byte, which this helper does for the
// whole file. The window test draws the same form before and after TDarkMode::Apply and compares
// the brightness of one background pixel. Palette and theme belong to the whole process, so the
// light picture has to come first and the test puts both back at its end.
constexpr TColor Rgb(int r, int g, int b) {
    return (TColor)(r | (g << 8) | (b << 16));
}

TEST(DarkMode, ThePaletteByIndex) {
    // The two arguments are colours the caller supplies; they come back unchanged at 27 and 28,
    // while the other listed entries are fixed.
    std::vector<TColor> palette = DarkPalette(Rgb(1, 2, 3), Rgb(4, 5, 6));
    ASSERT_EQ(palette.size(), 32u);
    struct Case {
        int Index;
        TColor Color;
    } cases[] = {{0, Rgb(53, 53, 53)},  {2, Rgb(42, 130, 218)},   {4, Rgb(42, 42, 42)},     {5, Rgb(42, 42, 42)},
                 {6, Rgb(20, 20, 20)},  {8, Rgb(255, 255, 255)},  {13, Rgb(42, 130, 218)},  {15, Rgb(53, 53, 53)},
                 {16, Rgb(35, 35, 35)}, {17, Rgb(160, 160, 160)}, {20, Rgb(66, 66, 66)},    {21, Rgb(20, 20, 20)},
                 {22, Rgb(40, 40, 40)}, {23, Rgb(53, 53, 53)},    {24, Rgb(255, 255, 255)}, {25, 0},
                 {26, Rgb(66, 66, 66)}, {27, Rgb(1, 2, 3)},       {28, Rgb(4, 5, 6)},       {29, Rgb(42, 130, 218)},
                 {30, Rgb(42, 42, 42)}, {31, Rgb(53, 53, 53)}};
    for (const Case &c : cases)
        EXPECT_EQ(palette[(size_t)c.Index], c.Color) << c.Index;
    EXPECT_EQ(TDarkMode::WindowColor(), Rgb(42, 42, 42));
    EXPECT_EQ(TDarkMode::WindowTextColor(), Rgb(255, 255, 255));
}

TEST(DarkMode, LightenAndDarkenScaleTheValue) {
    const TColor base = Rgb(53, 53, 53);
    // The factor is a percentage: 53 * 116 / 100 is 61.48 and gives 61. Darkening divides instead,
    // so 53 * 100 / 140 is 37.86 and gives 38.
    EXPECT_EQ(LightenColor(base, 116), Rgb(61, 61, 61));
    EXPECT_EQ(DarkenColor(base, 140), Rgb(38, 38, 38));
    // A factor of zero or below leaves the colour as it is, which also keeps darkening from
    // dividing by zero.
    EXPECT_EQ(LightenColor(base, 0), base);
    EXPECT_EQ(DarkenColor(base, -5), base);
    // A factor below 100 turns the direction round: lightening by 50 halves the value, just as
    // darkening by 200 does.
    EXPECT_EQ(LightenColor(base, 50), DarkenColor(base, 200));
    EXPECT_EQ(DarkenColor(base, 50), LightenColor(base, 200));
    EXPECT_EQ(LightenColor(Rgb(200, 200, 200), 400), Rgb(255, 255, 255)); // the value stops at 1
    // The hue stays: a blue only gets brighter or darker.
    EXPECT_EQ(DarkenColor(Rgb(42, 130, 218), 200), Rgb(21, 65, 109));
    EXPECT_EQ(LightenColor(Rgb(100, 50, 25), 200), Rgb(200, 100, 50));
}

// Draws a small form and answers the colour of its background near the top left corner.
TColor DrawForm(const std::string &png) {
    // Declared before its controls, so they are destroyed first, while their parent still exists.
    tvui::TForm form;
    form.SetCaption("Tellvane Ardeno");
    form.SetClientSize(320, 120);
    tvui::TLabel label;
    label.SetBounds(12, 12, 200, 17);
    label.SetCaption("Memory disks");
    label.SetParent(&form);
    tvui::TCheckBox check;
    check.SetBounds(12, 40, 200, 21);
    check.SetCaption("Launch automatically at startup");
    check.SetChecked(true);
    check.SetParent(&form);
    tvui::TButton button;
    button.SetBounds(230, 80, 75, 27);
    button.SetCaption("OK");
    button.SetParent(&form);
    form.Show();
    GtkWidget *window = form.Native().Outer;
    // The window has no usable size until it is mapped. The extra rounds of messages below let the
    // layout settle before the size is read.
    EXPECT_TRUE(tvui::testing::PumpUntil([&] { return gtk_widget_get_mapped(window); }));
    for (int i = 0; i < 5; ++i)
        tvui::Application.ProcessMessages();
    int w = gtk_widget_get_allocated_width(window), h = gtk_widget_get_allocated_height(window);
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t *cr = cairo_create(surface);
    // Draws the widgets into the image directly, so other windows on the screen cannot get into
    // the picture.
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    // Cairo may hold drawing back; the pixels may be read from memory only after a flush.
    cairo_surface_flush(surface);
    // The sample lies 8 pixels in from the left and 8 rows up from the bottom, away from the
    // label, the check box and the button.
    const unsigned char *pixel =
        cairo_image_surface_get_data(surface) + (h - 8) * cairo_image_surface_get_stride(surface) + 8 * 4;
    // On a little-endian machine this format stores blue, green, red and alpha in that order, so
    // red is byte 2.
    TColor color = Rgb(pixel[2], pixel[1], pixel[0]);
    if (!png.empty())
        cairo_surface_write_to_png(surface, png.c_str());
    cairo_surface_destroy(surface);
    return color;
}

TEST(DarkMode, AppliedTheWindowsAndTheSystemColoursTurnDark) {
    TVUI_NEED_DISPLAY();
    tvui::UseTheme("Adwaita");
    const char *shots = std::getenv("TV_SCREENSHOT_DIR");
    // Without the variable the folder is empty, and DrawForm then writes no picture.
    std::string folder = shots ? shots : "";
    TColor light = DrawForm(folder.empty() ? "" : folder + "/form-light.png");
    EXPECT_FALSE(tvui::IsDarkButtonFace());
    TDarkMode dark;
    dark.Apply();
    EXPECT_TRUE(dark.Applied());
    EXPECT_EQ(tvui::GetSysColor(tvui::COLOR_WINDOW), Rgb(42, 42, 42));
    // The palette has 32 entries, so index 40 lies past its end and gives 0.
    EXPECT_EQ(tvui::GetSysColor(40), 0);
    EXPECT_TRUE(tvui::IsDarkButtonFace());
    EXPECT_TRUE(tvui::IsDarkWindowColor());
    dark.Apply(); // a second time changes nothing
    EXPECT_EQ(tvui::GetSysColor(tvui::COLOR_BTNFACE), Rgb(53, 53, 53));
    TColor darkened = DrawForm(folder.empty() ? "" : folder + "/form-dark.png");
    // The weights add up to 1000, so the result runs from 0 to 255000 and the limit of 128000 is a
    // middle grey. The dark window colour 42, 42, 42 gives 42000.
    auto brightness = [](TColor c) { return 299 * (c & 0xFF) + 587 * ((c >> 8) & 0xFF) + 114 * ((c >> 16) & 0xFF); };
    EXPECT_GT(brightness(light), 128000);
    EXPECT_LT(brightness(darkened), 128000);
    // Back to light for the tests after this one.
    tvui::SetSysColorPalette({});
    tvui::SetDarkTheme(false);
}

} // namespace
} // namespace mgr
