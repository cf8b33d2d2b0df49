// The system's settings, colours, clipboard and dark preference as the controls read them, under
// the test display's Adwaita theme.
#include "components/controls/window_services.h"
#include "test_host.h"

#include <array>
#include <cstdio>

namespace tvui {
namespace {

// Gathers everything the shell command writes to standard output, up to 256 bytes at a time, until
// fread returns 0. A pipe that cannot be opened gives an empty string.
std::string ReadCommand(const char *command) {
    std::string out;
    if (FILE *p = popen(command, "r")) {
        std::array<char, 256> buffer;
        while (size_t n = fread(buffer.data(), 1, buffer.size(), p))
            out.append(buffer.data(), n);
        pclose(p);
    }
    return out;
}

TEST(WindowServices, SettingsAndMetricsComeFromTheToolkit) {
    TVUI_NEED_DISPLAY();
    EXPECT_EQ(GetWheelScrollLines(), 3u);
    EXPECT_EQ(GetDoubleClickTime(), 400u);
    EXPECT_EQ(GetDragThreshold(), 8);
    // The test display must be 1280 by 800; the placement test in form_test.cpp counts on the same
    // edges.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 800);
    EXPECT_GT(GetSystemMetrics(SM_CXVSCROLL), 0);
    EXPECT_EQ(GetCheckBoxSize(), (TSize{16, 16}));
    // The interface font GTK's settings name, in pixels at 96 DPI.
    const TGuiFont font = GetDefaultGuiFont();
    EXPECT_FALSE(font.Family.empty());
    EXPECT_GT(font.PixelHeight, 8);
    EXPECT_LT(font.PixelHeight, 40);
}

TEST(WindowServices, SystemColoursFollowTheThemeAndItsDarkVariant) {
    TVUI_NEED_DISPLAY();
    UseTheme("Adwaita");
    SetDarkTheme(false);
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0xFFFFFF);
    EXPECT_FALSE(IsDarkButtonFace());
    EXPECT_FALSE(IsDarkWindowColor());
    // With the clSystemColor flag the low part is an index to look up; without it, as in 0x123456
    // below, the value is already a colour and comes back unchanged.
    EXPECT_EQ(ColorToRGB(clSystemColor | COLOR_WINDOW), 0xFFFFFF);
    EXPECT_EQ(ColorToRGB(0x123456), 0x123456);
    SetDarkTheme(true);
    EXPECT_TRUE(DarkThemeActive());
    EXPECT_TRUE(IsDarkButtonFace());
    EXPECT_TRUE(IsDarkWindowColor());
    EXPECT_NE(GetSysColor(COLOR_WINDOW), 0xFFFFFF);
    SetDarkTheme(false);
    EXPECT_FALSE(IsDarkButtonFace());
}

TEST(WindowServices, ClipboardTextIsWhatOtherProgramsRead) {
    TVUI_NEED_DISPLAY();
    SetClipboardText("Laufwerk R: 512 MB – bereit");
    // First the round trip within this process; the dash makes the text more than plain ASCII.
    EXPECT_EQ(GetClipboardText(), "Laufwerk R: 512 MB – bereit");
    // xclip asks this process for the selection, so the main loop must run while it waits.
    std::string seen;
    bool done = false;
    std::thread reader([&] {
        seen = ReadCommand("xclip -o -selection clipboard 2>/dev/null");
        done = true;
    });
    EXPECT_TRUE(testing::PumpUntil([&] { return done; }));
    reader.join();
    EXPECT_EQ(seen, "Laufwerk R: 512 MB – bereit");
}

TEST(WindowServices, KeyStateIsTheServersNow) {
    TVUI_NEED_DISPLAY();
    // The sign carries the state: negative while the key is down, zero or more while it is up.
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    ASSERT_TRUE(testing::XDoTool("keydown shift"));
    // EXPECT rather than ASSERT, so that a timeout still reaches the keyup below; the server would
    // otherwise keep Shift held for later tests.
    EXPECT_TRUE(testing::PumpUntil([] { return GetKeyState(VK_SHIFT) < 0; }));
    ASSERT_TRUE(testing::XDoTool("keyup shift"));
    EXPECT_TRUE(testing::PumpUntil([] { return GetKeyState(VK_SHIFT) >= 0; }));
}

} // namespace
} // namespace tvui
