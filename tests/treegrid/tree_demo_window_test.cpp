// tree-demo under the test display, driven by xdotool as a person would: clicks with and without
// Ctrl and Shift, a rubber band, the wheel, type-ahead of Greek text, dragging rows, the
// header's splitters, column drags and menu, and the nodes' popup menu from the mouse and the
// keyboard. The program prints every
// selection, focus and scroll change on a line; each step waits for its line.
#include "components/controls/window_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// tree-demo started with a pipe on its standard output.
class TDemo {
public:
    explicit TDemo(uint32_t nodes, uint32_t animation = 0) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string program = std::string(TV_BINARY_DIR) + "/bin/tree-demo";
        std::string option = "--nodes", count = std::to_string(nodes);
        std::string animate = "--animation", duration = std::to_string(animation);
        char *argv[] = {program.data(), option.data(), count.data(), animate.data(), duration.data(), nullptr};
        if (posix_spawn(&Pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            Pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        Out = fds[0];
        for (int i = 0; i < 300 && Pid && !Window; ++i) {
            int status = 0;
            if (waitpid(Pid, &status, WNOHANG) == Pid) {
                Pid = 0; // it ended before it showed its window (its error is on the test's output)
                break;
            }
            if (FILE *p = popen("xdotool search --onlyvisible --name '^tree-demo$' 2>/dev/null", "r")) {
                if (std::fscanf(p, "%lu", &Window) != 1)
                    Window = 0;
                pclose(p);
            }
            if (!Window)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~TDemo() {
        if (Pid) {
            kill(Pid, SIGTERM);
            int status = 0;
            waitpid(Pid, &status, 0);
        }
        if (Out >= 0)
            close(Out);
    }
    bool Ready() const { return Pid && Window; }
    bool Do(const std::string &args) {
        const std::string command = "xdotool " + args + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // Moves to a client point of the tree and does the rest of the xdotool command there.
    bool At(int x, int y, const std::string &then) {
        if (!HaveOrigin) {
            const std::string line = WaitFor("origin: ");
            HaveOrigin = std::sscanf(line.c_str(), "origin: %d %d", &OriginX, &OriginY) == 2;
        }
        return HaveOrigin &&
               Do("mousemove " + std::to_string(OriginX + x) + " " + std::to_string(OriginY + y) + " " + then);
    }
    // The next printed line that starts with prefix (earlier ones are passed over); "" after the
    // given seconds.
    std::string WaitFor(const std::string &prefix, int seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            size_t end;
            while ((end = Buffer.find('\n')) != std::string::npos) {
                std::string line = Buffer.substr(0, end);
                Buffer.erase(0, end + 1);
                if (line.compare(0, prefix.size(), prefix) == 0)
                    return line;
            }
            pollfd p{Out, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char chunk[4096];
                const ssize_t n = read(Out, chunk, sizeof chunk);
                if (n <= 0)
                    return "";
                Buffer.append(chunk, static_cast<size_t>(n));
            }
        }
        return "";
    }

private:
    pid_t Pid = 0;
    int Out = -1;
    unsigned long Window = 0;
    std::string Buffer;
    bool HaveOrigin = false;
    int OriginX = 0, OriginY = 0;
};

// Rows are 25 pixels high below a 25-pixel header, in key order: row r's middle is at y.
int RowY(int row) {
    return 25 + 25 * row + 12;
}

class TreeDemo : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
    }
};

TEST_F(TreeDemo, ClicksWithCtrlAndShiftAndARubberBandSelect) {
    TDemo demo(200);
    ASSERT_TRUE(demo.Ready());
    ASSERT_TRUE(demo.At(100, RowY(1), "click 1"));
    const std::string first = demo.WaitFor("selection: 1: ");
    ASSERT_FALSE(first.empty());
    const std::string one = first.substr(std::strlen("selection: 1: "));
    ASSERT_TRUE(demo.At(100, RowY(3), "keydown ctrl click 1 keyup ctrl"));
    const std::string two = demo.WaitFor("selection: 2: ");
    EXPECT_EQ(two.find(one), std::string("selection: 2: ").size()) << two;
    // Shift: from the anchor (the Ctrl-clicked row) down to row 5, replacing the rest.
    ASSERT_TRUE(demo.At(100, RowY(5), "keydown shift click 1 keyup shift"));
    const std::string range = demo.WaitFor("selection: 3: ");
    EXPECT_EQ(range.find(one), std::string::npos) << range;
    // A band from row 0 to row 4 in the second column selects those five rows.
    ASSERT_TRUE(demo.At(350, RowY(0), "mousedown 1"));
    ASSERT_TRUE(demo.At(355, RowY(2), ""));
    ASSERT_TRUE(demo.At(360, RowY(4), "mouseup 1"));
    EXPECT_FALSE(demo.WaitFor("selection: 5: ").empty());
}

TEST_F(TreeDemo, TheWheelScrollsByTheSystemsLines) {
    TDemo demo(2000);
    ASSERT_TRUE(demo.Ready());
    // A click first, so that the window surely takes the pointer's events.
    ASSERT_TRUE(demo.At(100, RowY(2), "click 1"));
    ASSERT_FALSE(demo.WaitFor("focus: ").empty());
    ASSERT_TRUE(demo.At(100, RowY(2), "click 5"));
    const int lines = static_cast<int>(tvui::GetWheelScrollLines());
    EXPECT_EQ(demo.WaitFor("offset: "), "offset: 0 " + std::to_string(-25 * lines));
    ASSERT_TRUE(demo.At(100, RowY(2), "click 5 click 5 click 4"));
    demo.WaitFor("offset: ");
    EXPECT_EQ(demo.WaitFor("offset: "), "offset: 0 " + std::to_string(-75 * lines));
}

TEST_F(TreeDemo, TypingFindsANodeByGreekText) {
    TDemo demo(200);
    ASSERT_TRUE(demo.Ready());
    ASSERT_TRUE(demo.At(100, RowY(0), "click 1"));
    ASSERT_FALSE(demo.WaitFor("focus: ").empty());
    // xdotool types a letter that no key carries through a key it maps for the moment, and the
    // toolkit may read the key after it is mapped back: a lost try is typed again once the
    // search has timed out (1 s).
    std::string found;
    for (int attempt = 0; attempt < 3 && found.empty(); ++attempt) {
        ASSERT_TRUE(demo.Do("type --delay 50 'Βή'"));
        found = demo.WaitFor("focus: Βή", 3);
    }
    EXPECT_EQ(found, "focus: Βήτα 13");
    ASSERT_TRUE(demo.Do("key Down"));
    EXPECT_FALSE(demo.WaitFor("focus: ").empty());
}

TEST_F(TreeDemo, DraggingAHeaderSplitterChangesTheWidthAndAClickTogglesTheSort) {
    TDemo demo(200);
    ASSERT_TRUE(demo.Ready());
    ASSERT_TRUE(demo.At(299, 12, "mousedown 1"));
    ASSERT_TRUE(demo.At(320, 12, ""));
    ASSERT_TRUE(demo.At(349, 12, "mouseup 1"));
    std::string width = demo.WaitFor("width: ");
    while (!width.empty() && width != "width: 0 350") {
        EXPECT_EQ(width.compare(0, 9, "width: 0 "), 0) << "only the first column's width changes";
        width = demo.WaitFor("width: ");
    }
    EXPECT_EQ(width, "width: 0 350");
    // Column 2 now starts at 470 and is the sort column: a click turns the order round.
    ASSERT_TRUE(demo.At(520, 12, "click 1"));
    EXPECT_EQ(demo.WaitFor("sort: "), "sort: 2 descending");
    // Far enough from the first click not to make a double click of the two.
    ASSERT_TRUE(demo.At(570, 12, "click 1"));
    EXPECT_EQ(demo.WaitFor("sort: "), "sort: 2 ascending");
}

TEST_F(TreeDemo, ATooltipShowsOnlyForShortenedText) {
    TDemo demo(200);
    ASSERT_TRUE(demo.Ready());
    // Rows in key order: "Item 0" and "Item 5" (rows 0 and 1) fit their cells; "Item 6" (row 2)
    // has a name too long for it. The pointer passes over the first two and rests on the third:
    // the one tooltip asked for is the long name's.
    for (int row = 0; row <= 2; ++row)
        ASSERT_TRUE(demo.At(100 + row, RowY(row), ""));
    ASSERT_TRUE(demo.At(104, RowY(2), ""));
    const std::string tooltip = demo.WaitFor("tooltip: ");
    EXPECT_NE(tooltip.find("far too long"), std::string::npos) << tooltip;
}

TEST_F(TreeDemo, ExpandAndCollapseAnimateWithoutBlockingInput) {
    TDemo demo(200, 1500);
    ASSERT_TRUE(demo.Ready());
    // Row 0's expand button; a key pressed while the rows slide is handled before they stop.
    for (const char *step : {"expand", "collapse"}) {
        ASSERT_TRUE(demo.At(11, RowY(0), "click 1")) << step;
        EXPECT_EQ(demo.WaitFor("animation: "), "animation: on") << step;
        ASSERT_TRUE(demo.Do("key Down"));
        EXPECT_FALSE(demo.WaitFor("focus: ").empty()) << step;
        EXPECT_EQ(demo.WaitFor("animation: "), "animation: off") << step;
    }
}

TEST_F(TreeDemo, DraggingAHeaderCellMovesItsColumnAndEscapeDropsTheDrag) {
    TDemo demo(200);
    ASSERT_TRUE(demo.Ready());
    // "Checked" (300..420) pulled far to the left, then Escape before the release: nothing moves.
    ASSERT_TRUE(demo.At(360, 12, "mousedown 1"));
    ASSERT_TRUE(demo.At(300, 12, ""));
    ASSERT_TRUE(demo.At(100, 12, ""));
    ASSERT_TRUE(demo.Do("key Escape"));
    ASSERT_TRUE(demo.At(100, 12, "mouseup 1"));
    // "Key" (420..540) onto the left half of "Name": it comes first.
    ASSERT_TRUE(demo.At(480, 12, "mousedown 1"));
    ASSERT_TRUE(demo.At(400, 12, ""));
    ASSERT_TRUE(demo.At(60, 12, "mouseup 1"));
    EXPECT_EQ(demo.WaitFor("columns: "), "columns: Key Name Checked");
}

TEST_F(TreeDemo, TheHeadersBottomEdgeTracksItsHeight) {
    TDemo demo(200);
    ASSERT_TRUE(demo.Ready());
    ASSERT_TRUE(demo.At(100, 24, "mousedown 1"));
    ASSERT_TRUE(demo.At(100, 35, ""));
    ASSERT_TRUE(demo.At(100, 45, "mouseup 1"));
    EXPECT_EQ(demo.WaitFor("header height: "), "header height: 45");
}

// Opens a menu with the right button at a client point and chooses an item with keys; a menu that
// was not up yet when the keys came (a busy machine) is closed and opened again.
std::string ChooseFromMenu(TDemo &demo, int x, int y, const std::string &keys, const std::string &result) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!demo.At(x, y, "click 3") || demo.WaitFor("menu: ").empty())
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(300 * (attempt + 1)));
        demo.Do("key " + keys);
        const std::string line = demo.WaitFor(result, 3);
        if (!line.empty())
            return line;
        demo.Do("key Escape");
    }
    return "";
}

TEST_F(TreeDemo, TheHeadersMenuHidesAColumn) {
    TDemo demo(200);
    ASSERT_TRUE(demo.Ready());
    // The menu opens at the pointer: its second item is "Checked".
    EXPECT_EQ(ChooseFromMenu(demo, 100, 12, "Down Down Return", "column: "), "column: Checked hidden");
}

TEST_F(TreeDemo, TheRightButtonAndTheMenuKeyOpenTheNodesMenu) {
    TDemo demo(200);
    ASSERT_TRUE(demo.Ready());
    ASSERT_TRUE(demo.At(100, RowY(1), "click 1"));
    const std::string focus = demo.WaitFor("focus: ");
    ASSERT_FALSE(focus.empty());
    const std::string name = focus.substr(std::strlen("focus: "));
    // A right click on another row selects it (toRightClickSelect) and opens its menu.
    ASSERT_TRUE(demo.At(100, RowY(3), "click 3"));
    const std::string popup = demo.WaitFor("popup: ");
    ASSERT_FALSE(popup.empty());
    EXPECT_NE(popup, "popup: " + name);
    EXPECT_EQ(demo.WaitFor("menu: "), "menu: node");
    // Escape closes the menu once it is up; the menu key then opens the focused node's, once.
    std::string again;
    for (int attempt = 0; attempt < 3 && again.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300 * (attempt + 1)));
        ASSERT_TRUE(demo.Do("key Escape"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(demo.Do("key Menu"));
        again = demo.WaitFor("popup: ", 3);
    }
    EXPECT_EQ(again, popup);
    EXPECT_EQ(demo.WaitFor("menu: "), "menu: node");
    ASSERT_TRUE(demo.Do("key Escape"));
}

// A row is dragged by its text: the press, then moves past the drag threshold in small steps.
bool PressAndDrag(TDemo &demo, int fromRow, int toY) {
    if (!demo.At(60, RowY(fromRow), "mousedown 1"))
        return false;
    const int fromY = RowY(fromRow);
    for (int step = 1; step <= 4; ++step)
        if (!demo.At(60, fromY + (toY - fromY) * step / 4, ""))
            return false;
    return true;
}

TEST_F(TreeDemo, DraggingARowOntoAnotherMovesItUnderIt) {
    TDemo demo(200);
    ASSERT_TRUE(demo.Ready());
    ASSERT_TRUE(demo.At(60, RowY(3), "click 1"));
    const std::string target = demo.WaitFor("selection: 1: ").substr(std::strlen("selection: 1: "));
    ASSERT_TRUE(PressAndDrag(demo, 1, RowY(3)));
    const std::string dragged = demo.WaitFor("drag: enter ").substr(std::strlen("drag: enter "));
    ASSERT_FALSE(dragged.empty());
    ASSERT_TRUE(demo.At(60, RowY(3), "mouseup 1"));
    EXPECT_EQ(demo.WaitFor("drag: "), "drag: dropped " + dragged + " on " + target + " child");
    EXPECT_EQ(demo.WaitFor("drag: "), "drag: end");
}

TEST_F(TreeDemo, ADragHeldOverACollapsedRowExpandsItAndEscapeCancels) {
    TDemo demo(200);
    ASSERT_TRUE(demo.Ready());
    ASSERT_TRUE(PressAndDrag(demo, 1, RowY(4)));
    ASSERT_FALSE(demo.WaitFor("drag: enter ").empty());
    // Held still over row 4 (a collapsed parent) for the expand delay (1 s).
    EXPECT_FALSE(demo.WaitFor("expanded: ", 10).empty());
    ASSERT_TRUE(demo.Do("key Escape"));
    EXPECT_EQ(demo.WaitFor("drag: "), "drag: end");
    ASSERT_TRUE(demo.At(60, RowY(4), "mouseup 1"));
}

TEST_F(TreeDemo, ADragHeldAtTheBottomEdgeScrolls) {
    TDemo demo(2000);
    ASSERT_TRUE(demo.Ready());
    // The rows' area ends at 478 (the form's 480 less the border): the last 25 pixels scroll.
    ASSERT_TRUE(PressAndDrag(demo, 1, 470));
    ASSERT_FALSE(demo.WaitFor("drag: enter ").empty());
    const std::string offset = demo.WaitFor("offset: ", 10);
    EXPECT_EQ(offset.compare(0, 10, "offset: 0 "), 0) << offset;
    EXPECT_NE(offset, "offset: 0 0");
    ASSERT_TRUE(demo.Do("key Escape"));
    EXPECT_EQ(demo.WaitFor("drag: "), "drag: end");
    ASSERT_TRUE(demo.At(60, 470, "mouseup 1"));
}

} // namespace
