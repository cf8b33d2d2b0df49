// The HTML view in real windows under the test display, driven by xdotool as a person would: a long
// page scrolled by wheel, keys and the scroll bar, a link clicked, a drag selected and copied, and
// Ctrl+wheel zoom. Then the html-view program's pictures at 96 and 144 pixels per inch, drawn with
// the pinned fonts and the Adwaita theme, against golden pictures (TVUI_UPDATE_GOLDEN=1 writes
// them; look at them before committing).
#include "html_view_control.h"

#include "forms_startup.h"
#include "layout_startup.h"
#include "native_container_test_support.h"

#include "components/controls/window_services.h"
#include "components/forms/form.h"
#include "test_host.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace zendra {
namespace {

using tvui::testing::PumpUntil;
using tvui::testing::XDoTool;

// Links stacked 20 px high at the top, then 100 paragraphs of 30 px: 3,060 px in all.
std::string LongPage() {
    std::string html = "<body style='margin:0;font:14px sans-serif'>"
                       "<a href='next.html' style='display:block;height:20px'>next page</a>"
                       "<a href='#p90' style='display:block;height:20px'>to paragraph 90</a>"
                       "<p style='margin:0;height:20px'>Alpha words here</p>";
    for (int i = 0; i < 100; ++i)
        html += "<p id=p" + std::to_string(i) + " style='margin:0;height:30px'>Paragraph " + std::to_string(i) + "</p>";
    return html + "</body>";
}

class ViewWindow : public ::testing::Test {
protected:
    void SetUp() override {
        TVUI_NEED_DISPLAY();
        ZendraFormsStartup();
        ZendraLayoutStartup();
        Host = std::make_unique<tvui::testing::TTestHost>(400, 300);
        View = std::make_unique<TZendraHtmlView>();
        View->Align = tvui::TAlign::alClient;
        View->SetBorderStyle(tvui::TBorderStyle::bsNone);
        View->SetParent(Host.get());
        View->Core().OnAnchorClick = [this](TZendraElement &, std::string_view url) { Anchors.emplace_back(url); };
        View->LoadHtml(LongPage(), "");
        Host->Show();
        ASSERT_TRUE(PumpUntil([&] { return View->Core().GetContentHeight() > 0; }));
        ASSERT_TRUE(tvui::testing::FocusWindow(Host->Xid()));
        XDoTool("mousemove 200 150");
        PumpUntil([&] { return View->Focused() || (View->SetFocus(), false); }, std::chrono::seconds(2));
    }
    void TearDown() override {
        View.reset();
        Host.reset();
    }
    float ScrollY() { return View->Core().GetScrollY(); }
    bool WaitScroll(float y) {
        return PumpUntil([&] { return ScrollY() == y; }, std::chrono::seconds(5));
    }

    std::unique_ptr<tvui::testing::TTestHost> Host;
    std::unique_ptr<TZendraHtmlView> View;
    std::vector<std::string> Anchors;
};

TEST_F(ViewWindow, ALongPageScrollsByWheelKeysAndTheScrollBar) {
    ASSERT_FLOAT_EQ(View->Core().GetContentHeight(), 3060);
    XDoTool("mousemove 200 150 click 5 click 5");
    EXPECT_TRUE(WaitScroll(80)) << ScrollY();
    XDoTool("key Next");
    EXPECT_TRUE(WaitScroll(380)) << ScrollY();
    XDoTool("key End");
    EXPECT_TRUE(WaitScroll(2760)) << ScrollY();
    XDoTool("key Home");
    EXPECT_TRUE(WaitScroll(0)) << ScrollY();
    // The pointer over the right edge shows the bar; its thumb (about 27 px from y 2) is dragged
    // down by 100 px of the track's 296 - 27 = 269.
    XDoTool("mousemove 397 10");
    ASSERT_TRUE(PumpUntil([&] { return View->Core().GetScrollbarOpacity() == 1; }, std::chrono::seconds(5)));
    XDoTool("mousedown 1 mousemove 397 60 mousemove 397 110 mouseup 1");
    EXPECT_TRUE(PumpUntil([&] { return ScrollY() > 900 && ScrollY() < 1050; }, std::chrono::seconds(5))) << ScrollY();
}

TEST_F(ViewWindow, ALinkFiresTheAnchorEventAndAHashLinkScrollsToItsTarget) {
    XDoTool("mousemove 20 10 click 1");
    ASSERT_TRUE(PumpUntil([&] { return !Anchors.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(Anchors, std::vector<std::string>{"next.html"});
    XDoTool("mousemove 20 30 click 1");
    EXPECT_TRUE(WaitScroll(60 + 90 * 30)) << ScrollY();
    EXPECT_EQ(Anchors.size(), 1u);
}

TEST_F(ViewWindow, ADragSelectsAndCtrlCPutsTheTextOnTheClipboard) {
    tvui::SetClipboardText("before");
    XDoTool("mousemove 1 50 mousedown 1 mousemove 60 60 mousemove 200 85 mouseup 1");
    ASSERT_TRUE(PumpUntil([&] { return View->GetDocument()->HasSelection(); }, std::chrono::seconds(5)));
    XDoTool("key ctrl+c");
    ASSERT_TRUE(PumpUntil([] { return tvui::GetClipboardText() != "before"; }, std::chrono::seconds(5)));
    // xclip asks this process for the text: it is read on a thread while the loop answers.
    std::string copied;
    std::atomic<bool> read{false};
    std::thread reader([&] {
        if (FILE *pipe = popen("timeout 10 xclip -o -selection clipboard 2>/dev/null", "r")) {
            std::array<char, 256> chunk;
            while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe))
                copied.append(chunk.data(), n);
            pclose(pipe);
        }
        read = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return read.load(); }));
    reader.join();
    EXPECT_EQ(copied, "Alpha words here\nParagraph 0\nParagraph 1");
}

TEST_F(ViewWindow, CtrlWheelZoomsAndTheFormsDpiScalesThePage) {
    XDoTool("mousemove 200 150 keydown ctrl click 4 keyup ctrl");
    EXPECT_TRUE(PumpUntil([&] { return View->GetZoom() > 1.09; }, std::chrono::seconds(5))) << View->GetZoom();
    EXPECT_EQ(ScrollY(), 0);
    XDoTool("keydown ctrl click 5 keyup ctrl");
    EXPECT_TRUE(PumpUntil([&] { return View->GetZoom() == 1.0; }, std::chrono::seconds(5))) << View->GetZoom();

    tvui::TForm form;
    form.SetPixelsPerInch(144);
    TZendraHtmlView view;
    view.SetParent(&form);
    view.SetZoom(2);
    EXPECT_DOUBLE_EQ(view.Core().GetEffectiveScale(), 3.0);
    view.SetParent(nullptr);
}

TEST_F(ViewWindow, AHiddenViewPausesItsAnimationAndGoesOnWhenShownAgain) {
    const std::string gif = test::GifBytes(3);
    auto stream = test::StreamOf(gif);
    View->AddImage("spin", stream);
    View->LoadHtml("<img src='#spin' style='width:20px;height:20px'>", "");
    ASSERT_TRUE(PumpUntil([&] { return View->Core().AnimationInterval() > 0; }, std::chrono::seconds(5)));
    Host->SetVisible(false);
    EXPECT_TRUE(PumpUntil([&] { return View->Core().AnimationInterval() == 0; }, std::chrono::seconds(5)));
    Host->SetVisible(true);
    EXPECT_TRUE(PumpUntil([&] { return View->Core().AnimationInterval() > 0; }, std::chrono::seconds(5)));
    EXPECT_TRUE(View->CaretTimerRunning());
}

// The page the status bar of the manager's main window looks like.
const char *kStatusPage = "<!doctype html><html><head><style>"
                          "body{margin:0;font:13px sans-serif;background:#f3f3f3;color:#222}"
                          ".bar{display:flex;gap:16px;padding:6px 10px;border-top:1px solid #c8c8c8;background:#e8e8e8}"
                          ".bar b{color:#0a5} h1{font-size:18px;margin:10px} p{margin:10px} a{color:#06c}"
                          "</style></head><body><h1>Status</h1>"
                          "<p>Three disks mounted. <a href='details.html'>Details</a></p>"
                          "<div class='bar'><span>Read <b>12.5 MB/s</b></span><span>Write <b>3.1 MB/s</b></span>"
                          "<span>Used 1.2 GiB of 4 GiB</span></div></body></html>";

// Runs html-view on the page with the pinned fonts and theme, takes its window's picture and ends
// it; false when any step failed.
bool ShootHtmlView(const std::string &page, const char *dpiScale, const std::string &png) {
    std::vector<std::string> vars = {
        std::string("FONTCONFIG_FILE=") + TV_SOURCE_DIR + "/tests/platform/components/fonts.conf", "GTK_THEME=Adwaita"};
    if (dpiScale)
        vars.push_back(std::string("GDK_DPI_SCALE=") + dpiScale);
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "GDK_DPI_SCALE=", 14) != 0 && std::strncmp(*e, "FONTCONFIG_FILE=", 16) != 0 &&
            std::strncmp(*e, "GDK_SCALE=", 10) != 0 && std::strncmp(*e, "GTK_THEME=", 10) != 0)
            env.push_back(*e);
    for (std::string &v : vars)
        env.push_back(v.data());
    env.push_back(nullptr);
    std::string program = std::string(TV_BINARY_DIR) + "/bin/html-view";
    std::string width = "--width", widthValue = "480", height = "--height", heightValue = "120";
    std::string file = page;
    char *argv[] = {program.data(), file.data(),        width.data(), widthValue.data(),
                    height.data(),  heightValue.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()) != 0)
        return false;
    const std::string title = std::filesystem::path(page).filename().string() + " - html-view";
    unsigned long xid = 0;
    PumpUntil([&] {
        FILE *pipe = popen(("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").c_str(), "r");
        if (pipe) {
            if (std::fscanf(pipe, "%lu", &xid) != 1)
                xid = 0;
            pclose(pipe);
        }
        return xid != 0;
    });
    // The first frame is drawn once the window is mapped; give the server a moment to show it.
    bool shot = false;
    for (int i = 0; xid && i < 50 && !shot; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shot = i >= 5 && tvui::testing::Screenshot(xid, png);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return shot;
}

class HtmlViewPicture : public ::testing::TestWithParam<int> {};

TEST_P(HtmlViewPicture, TheStatusPageMatchesItsGoldenPicture) {
    TVUI_NEED_DISPLAY();
    const int dpi = GetParam();
    const std::string dir = std::string(TV_BINARY_DIR) + "/tests";
    const std::string page = dir + "/status-page.html";
    {
        std::ofstream out(page);
        out << kStatusPage;
    }
    const std::string name = "html-view-status-" + std::to_string(dpi) + ".png";
    const std::string drawn = dir + "/" + name;
    const std::string golden = std::string(TV_SOURCE_DIR) + "/tests/html/view/golden/" + name;
    ASSERT_TRUE(ShootHtmlView(page, dpi == 144 ? "1.5" : nullptr, drawn));
    const char *update = std::getenv("TVUI_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
        std::filesystem::copy_file(drawn, golden, std::filesystem::copy_options::overwrite_existing);
        GTEST_SKIP() << "wrote " << golden;
    }
    EXPECT_LE(tvui::testing::ComparePictures(drawn, golden).Share, 0.002) << drawn << " against " << golden;
}

INSTANTIATE_TEST_SUITE_P(Dpi, HtmlViewPicture, ::testing::Values(96, 144));

// With --exit-after-first-frame html-view says "first frame" once, after its first paint, and ends
// by itself with success.
TEST(HtmlViewFirstFrame, ItPrintsTheLineAndEndsAfterItsFirstPaint) {
    TVUI_NEED_DISPLAY();
    const std::string page = std::string(TV_BINARY_DIR) + "/tests/first-frame.html";
    std::ofstream(page) << kStatusPage;
    const std::string command = "timeout 60 '" + std::string(TV_BINARY_DIR) + "/bin/html-view' '" + page +
                                "' --width 300 --height 200 --exit-after-first-frame 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char text[128];
    while (std::fgets(text, sizeof text, pipe))
        output += text;
    const int status = pclose(pipe);
    EXPECT_EQ(output, "first frame\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The manager's wait animation turns all the time, so its screenshot is checked for its two colours
// inside the centred 120 px square rather than against a golden picture.
TEST(HtmlViewSvg, TheWaitAnimationIsDrawnCentredInTheWindow) {
    TVUI_NEED_DISPLAY();
    const std::string picture = std::string(TV_SOURCE_DIR) + "/tests/html/svg/pictures/manager_wait.svg";
    const std::string drawn = std::string(TV_BINARY_DIR) + "/tests/html-view-wait.png";
    ASSERT_TRUE(ShootHtmlView(picture, nullptr, drawn));
    GdkPixbuf *shot = gdk_pixbuf_new_from_file(drawn.c_str(), nullptr);
    ASSERT_NE(shot, nullptr);
    const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot), n = gdk_pixbuf_get_n_channels(shot);
    const auto near = [](const guchar *p, int r, int g, int b) {
        return std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24;
    };
    long ring = 0, arc = 0, outside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const guchar *p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * n;
            const bool grey = near(p, 0xd6, 0xdb, 0xe4), blue = near(p, 0x2f, 0x6f, 0xd0);
            ring += grey;
            arc += blue;
            outside += (grey || blue) && std::abs(x - w / 2) > h / 2;
        }
    g_object_unref(shot);
    EXPECT_EQ(w, 480);
    EXPECT_GT(ring, 1000); // the track, scaled from 64 to 120 px
    EXPECT_GT(arc, 300);   // the turning arc and the pulsing dot
    EXPECT_EQ(outside, 0);
}

} // namespace
} // namespace zendra
