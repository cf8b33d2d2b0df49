// A custom control in a real window under the test display, driven by xdotool as a person would
// and by in-process events where a person cannot reach (a lost grab, a scroll bar's codes).
#include "components/controls/custom_control.h"
#include "components/controls/custom_control_state.h"
#include "components/controls/window_services.h"
#include "components/loop/main_thread.h"
#include "components/loop/timer.h"
#include "test_host.h"

#include <thread>
#include <vector>

namespace tvui {
namespace {

using testing::PumpUntil;
using testing::TTestHost;
using testing::XDoTool;

// Records the messages a test is about, as text.
class TRecorder : public TCustomControl {
public:
    // Each entry is a short text such as "ldown 20,30", so a whole sequence can be compared with
    // one list, order included.
    std::vector<std::string> Log;
    // The update rectangles in the order they were painted.
    std::vector<TRect> Painted;
    // Makes a left press take the mouse capture, for the drag test.
    bool CaptureOnDown = false;
    // The answer to WM_GETDLGCODE. A test that clears DLGC_WANTARROWS sends the arrows to the
    // dialog navigation instead.
    uint32_t DialogCode = DLGC_WANTARROWS | DLGC_WANTCHARS;
    TColor Fill = 0x0000FF; // red, as 0x00BBGGRR

    // Logs first and then hands the message to the base class, so messages that the base sends
    // while handling this one come after it in the log.
    void WndProc(TMessage &m) override {
        // Both are sign-extended from 16 bits, so points left of or above the control stay
        // negative. They are worked out for every message but mean something only for those that
        // call at.
        const int x = GET_X_LPARAM(m.LParam), y = GET_Y_LPARAM(m.LParam);
        auto at = [&](const char *name) {
            Log.push_back(std::string(name) + " " + std::to_string(x) + "," + std::to_string(y));
        };
        switch (m.Msg) {
        case WM_LBUTTONDOWN:
            at((m.WParam & MK_CONTROL) ? "ldown+ctrl" : "ldown");
            if (CaptureOnDown)
                SetCapture(Handle());
            break;
        case WM_LBUTTONUP:
            at("lup");
            break;
        case WM_LBUTTONDBLCLK:
            at("ldbl");
            break;
        case WM_RBUTTONDOWN:
            at("rdown");
            break;
        case WM_RBUTTONUP:
            at("rup");
            break;
        case WM_MBUTTONDOWN:
            at("mdown");
            break;
        case WM_MBUTTONUP:
            at("mup");
            break;
        case WM_MOUSEMOVE:
            // Off by default: the pointer moves before each click would otherwise break the exact
            // lists.
            if (RecordMoves)
                at("move");
            break;
        case WM_MOUSEWHEEL:
            // The high word is the signed distance and the low word the keys held.
            Log.push_back("wheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(m.WParam)) +
                          ((GET_KEYSTATE_WPARAM(m.WParam) & MK_SHIFT) ? "+shift" : ""));
            break;
        case WM_CONTEXTMENU:
            // An LParam of -1 marks a menu asked for by the keyboard, which has no pointer
            // position.
            Log.push_back(m.LParam == -1 ? "context keyboard" : "context mouse");
            break;
        case WM_KEYDOWN:
            Log.push_back("keydown " + std::to_string(m.WParam));
            break;
        case WM_KEYUP:
            Log.push_back("keyup " + std::to_string(m.WParam));
            break;
        case WM_CHAR:
            Log.push_back("char " + std::to_string(m.WParam));
            break;
        case WM_CANCELMODE:
            Log.push_back("cancelmode");
            break;
        case WM_CAPTURECHANGED:
            Log.push_back("capturechanged");
            break;
        case WM_VSCROLL:
        case WM_HSCROLL:
            // The low word is the scroll code and the high word the thumb position: "vscroll 5
            // 300" is thumb tracking at 300.
            Log.push_back(std::string(m.Msg == WM_VSCROLL ? "vscroll " : "hscroll ") +
                          std::to_string(LOWORD(m.WParam)) + " " + std::to_string(HIWORD(m.WParam)));
            break;
        case WM_TIMER:
            Log.push_back("timer " + std::to_string(m.WParam));
            break;
        case WM_GETDLGCODE:
            // Returns without calling the base class, which could otherwise replace the answer.
            m.Result = DialogCode;
            return;
        // Tells which thread handles a posted message, whichever thread posted it.
        case WM_APP + 1:
            Log.push_back(std::string("posted ") + (IsMainThread() ? "on main" : "off main") + " " +
                          std::to_string(m.WParam));
            break;
        default:
            break;
        }
        TCustomControl::WndProc(m);
    }
    bool RecordMoves = false;
    // Hints: the points asked about, and an owner-drawn hint right of x = 100.
    std::vector<TPoint> HintQueries;
    int HintPaints = 0;

protected:
    // Answers two kinds of hint split at x = 100. CursorRect covers the half that was asked about,
    // so crossing to the other half calls for a new query.
    bool GetHintInfo(THintInfo &info) override {
        HintQueries.push_back(info.CursorPos);
        if (info.CursorPos.X < 100) {
            info.HintStr = "left half";
            info.CursorRect = TRect{0, 0, 100, 150};
        } else {
            info.OwnerDraw = true;
            info.OwnerSize = {80, 20};
            info.CursorRect = TRect{100, 0, 200, 150};
        }
        return true;
    }
    void PaintHint(const TPaintStruct &paint, const THintInfo &info) override {
        EXPECT_TRUE(info.OwnerDraw);
        // The width must be the one given as OwnerSize in GetHintInfo.
        EXPECT_EQ(paint.rcPaint.Width(), 80);
        ++HintPaints;
    }

    // Fills only the update rectangle and leaves the rest of the buffer alone. The painting and
    // scrolling tests rely on this: an older colour outside the rectangle proves that nothing more
    // was painted.
    void Paint(const TPaintStruct &paint) override {
        Painted.push_back(paint.rcPaint);
        const TPaintTarget &t = paint.Target;
        // Turns 0x00BBGGRR into opaque 0xAARRGGBB by swapping red and blue: the red 0x0000FF
        // becomes 0xFFFF0000.
        const uint32_t pixel = 0xFF000000u | (Fill & 0xFF) << 16 | (Fill & 0xFF00) | ((Fill >> 16) & 0xFF);
        // Stride counts bytes, so the row offset is added before the cast and x then counts whole
        // pixels.
        for (int y = paint.rcPaint.Top; y < paint.rcPaint.Bottom; ++y)
            for (int x = paint.rcPaint.Left; x < paint.rcPaint.Right; ++x)
                reinterpret_cast<uint32_t *>(t.Bits + y * t.Stride)[x] = pixel;
    }
};

class CustomControl : public ::testing::Test {
protected:
    // The order matters: the window must be shown and painted before it can be given the focus,
    // and the window needs the focus before the control can take it.
    void SetUp() override {
        TVUI_NEED_DISPLAY();
        UseTheme("Adwaita");
        Host = std::make_unique<TTestHost>(200, 150, 100, 100);
        Control = std::make_unique<TRecorder>();
        Control->SetBounds(0, 0, 200, 150);
        Control->Anchors = akLeft | akTop | akRight | akBottom;
        Control->SetParent(Host.get());
        Host->Show();
        ASSERT_TRUE(PumpUntil([&] { return !Control->Painted.empty(); }));
        Xid = std::to_string(Host->Xid());
        ASSERT_TRUE(testing::FocusWindow(Host->Xid()));
        Control->SetFocus();
        ASSERT_TRUE(PumpUntil([&] { return Control->Focused(); }));
        // Drops what the set-up itself caused, so each test starts from empty lists.
        Control->Log.clear();
        Control->Painted.clear();
    }
    // The control goes before the host that is its parent. Both pointers are null when SetUp
    // stopped early, which reset accepts, and the application may then not be initialised either.
    void TearDown() override {
        Control.reset();
        Host.reset();
        if (Application.Initialized())
            Application.ProcessMessages();
    }
    // Runs xdotool and handles events until the log has count entries.
    ::testing::AssertionResult Drive(const std::string &args, size_t count) {
        // xdotool only feeds the display; the messages reach the control while PumpUntil runs.
        if (!XDoTool(args))
            return ::testing::AssertionFailure() << "xdotool " << args << " failed";
        if (!PumpUntil([&] { return Control->Log.size() >= count; }))
            return ::testing::AssertionFailure() << "only " << Control->Log.size() << " messages after " << args;
        // One more round after the count is reached, so that surplus messages already waiting show
        // up in the comparison.
        Application.ProcessMessages();
        return ::testing::AssertionSuccess();
    }
    using Log = std::vector<std::string>;
    std::unique_ptr<TTestHost> Host;
    std::unique_ptr<TRecorder> Control;
    std::string Xid;
};

TEST_F(CustomControl, ClicksDoubleClicksAndTheRightButtonGiveWin32sSequence) {
    // Each gesture at its own place, so that none is taken for the second click of another.
    ASSERT_TRUE(Drive("mousemove --window " + Xid + " 20 30 click 1", 2));
    EXPECT_EQ(Control->Log, (Log{"ldown 20,30", "lup 20,30"}));
    Control->Log.clear();
    // Two clicks 80 ms apart at one place: the second press arrives as a double click in place of
    // a second "ldown", and each press keeps its release.
    ASSERT_TRUE(Drive("mousemove --window " + Xid + " 60 30 click --repeat 2 --delay 80 1", 4));
    EXPECT_EQ(Control->Log, (Log{"ldown 60,30", "lup 60,30", "ldbl 60,30", "lup 60,30"}));
    Control->Log.clear();
    ASSERT_TRUE(Drive("mousemove --window " + Xid + " 100 30 click 3", 3));
    // The context menu message follows the release of the right button, not its press.
    EXPECT_EQ(Control->Log, (Log{"rdown 100,30", "rup 100,30", "context mouse"}));
    Control->Log.clear();
    ASSERT_TRUE(Drive("mousemove --window " + Xid + " 140 30 click 2", 2));
    EXPECT_EQ(Control->Log, (Log{"mdown 140,30", "mup 140,30"}));
    Control->Log.clear();
    ASSERT_TRUE(Drive("keydown ctrl mousemove --window " + Xid + " 20 90 click 1 keyup ctrl", 4));
    // Entry 0 is the key press of Ctrl, so the click is at index 1; the release of the button and
    // of the key make four.
    EXPECT_EQ(Control->Log[1], "ldown+ctrl 20,90");
}

TEST_F(CustomControl, TheWheelComesInNotchesOf120WithItsModifiers) {
    // X reports the wheel as buttons, 4 for up and 5 for down; a notch is 120, and negative when
    // turned down.
    ASSERT_TRUE(Drive("mousemove --window " + Xid + " 50 50 click 4 click 4 click 5", 3));
    EXPECT_EQ(Control->Log, (Log{"wheel 120", "wheel 120", "wheel -120"}));
    Control->Log.clear();
    ASSERT_TRUE(Drive("keydown shift click 5 keyup shift", 3));
    // The wheel message lies between the press and the release of Shift.
    EXPECT_EQ(Control->Log[1], "wheel -120+shift");
}

TEST_F(CustomControl, KeysArriveAsVirtualKeysAndCharactersAsWin32GivesThem) {
    ASSERT_TRUE(Drive("key a", 3));
    // The key messages carry the virtual key, 65 for the A key in either case, and the character
    // message carries the typed letter, 97 for a lower-case a.
    EXPECT_EQ(Control->Log, (Log{"keydown 65", "char 97", "keyup 65"}));
    Control->Log.clear();
    ASSERT_TRUE(Drive("key ctrl+a", 5));
    // Ctrl with a letter still gives a character, the control code: 1 for A.
    EXPECT_EQ(Control->Log, (Log{"keydown 17", "keydown 65", "char 1", "keyup 17", "keyup 65"}));
    Control->Log.clear();
    // Fifteen entries: Down, Next and F1 give two each as they type nothing, and the two keypad
    // keys and BackSpace three each.
    ASSERT_TRUE(Drive("key Down Next KP_Add KP_Multiply F1 BackSpace", 15));
    EXPECT_EQ(Control->Log, (Log{"keydown 40", "keyup 40", "keydown 34", "keyup 34", "keydown 107", "char 43",
                                 "keyup 107", "keydown 106", "char 42", "keyup 106", "keydown 112", "keyup 112",
                                 "keydown 8", "char 8", "keyup 8"}));
    Control->Log.clear();
    ASSERT_TRUE(Drive("key shift+F10", 1));
    // Counts one kind of entry because the presses of Shift and F10 may stand in the same log.
    EXPECT_EQ(std::count(Control->Log.begin(), Control->Log.end(), "context keyboard"), 1);
}

TEST_F(CustomControl, ArrowsAndTabGoToTheControlOnlyWhenItsDialogCodeAsksForThem) {
    Control->DialogCode = DLGC_WANTCHARS;
    // Sent without Drive, since no message is expected to wait for.
    ASSERT_TRUE(XDoTool("key Left Tab"));
    // The letter serves as a marker. Input arrives in order, so an arrow or Tab given to the
    // control would stand in the log before "keydown 66"; that the letter arrives also shows that
    // the focus did not move away.
    ASSERT_TRUE(Drive("key b", 3));
    EXPECT_EQ(Control->Log, (Log{"keydown 66", "char 98", "keyup 66"}));
}

TEST_F(CustomControl, DragsAndCaptureFollowThePointerOutsideUntilAGrabIsLost) {
    Control->CaptureOnDown = true;
    Control->RecordMoves = true;
    // Releases the button on every way out, a failed ASSERT included. It would otherwise stay
    // pressed on the display for the tests that follow.
    struct TButtonUp {
        ~TButtonUp() { XDoTool("mouseup 1"); }
    } buttonUp;
    // Two entries, the move to the place and the press.
    ASSERT_TRUE(Drive("mousemove --window " + Xid + " 30 40 mousedown 1", 2));
    EXPECT_EQ(GetCapture(), Control->Handle());
    // The high bit of the state is set while the button is down, which makes the value negative.
    EXPECT_LT(GetKeyState(VK_LBUTTON), 0);
    Control->Log.clear();
    // Out of the window: the moves still come, at coordinates outside the client area.
    ASSERT_TRUE(Drive("mousemove --window " + Xid + " 320 260", 1));
    // Only the last move is compared, as others may be reported on the way. The window is 200 by
    // 150, so 320,260 lies outside on both axes.
    ASSERT_TRUE(PumpUntil([&] { return !Control->Log.empty() && Control->Log.back() == "move 320,260"; }));
    // The system takes the pointer away (GDK's grab-broken notice, as another client's grab or
    // the window manager gives it): the control hears cancel mode and loses the capture.
    Control->Log.clear();
    GdkEvent *broken = gdk_event_new(GDK_GRAB_BROKEN);
    // The event owns its window and gdk_event_free releases it, so it needs a reference of its own
    // here.
    broken->grab_broken.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(Control->Native().Events)));
    broken->grab_broken.send_event = TRUE;
    gdk_event_set_device(broken, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    // Delivers the event at once on this thread, so the log can be checked without pumping.
    gtk_main_do_event(broken);
    gdk_event_free(broken);
    EXPECT_EQ(Control->Log, (Log{"cancelmode", "capturechanged"}));
    EXPECT_EQ(GetCapture(), 0u);
}

TEST_F(CustomControl, PaintingIsOfTheUpdateRectangleAndWaitsWhileRedrawIsOff) {
    // While redraw is off the invalid areas are still collected, but neither Update nor the event
    // loop may paint them.
    Control->Perform(WM_SETREDRAW, 0);
    Control->InvalidateRect(TRect::Bounds(10, 10, 20, 20));
    Control->InvalidateRect(TRect::Bounds(50, 40, 10, 10));
    Control->Update();
    Application.ProcessMessages();
    EXPECT_TRUE(Control->Painted.empty());
    Control->Perform(WM_SETREDRAW, 1);
    // Changed after the areas were invalidated: green there shows that the painting happened only
    // now.
    Control->Fill = 0x00FF00; // green
    Control->Update();
    // An ASSERT, since the next line reads the first element.
    ASSERT_EQ(Control->Painted.size(), 1u);
    EXPECT_EQ(Control->Painted[0], (TRect{10, 10, 60, 50})); // painted now, the union of both
    // What the screen shows: the old red everywhere, green in the painted rectangle.
    std::string path = std::string(TV_BINARY_DIR) + "/tests/custom_control_paint.png";
    Application.ProcessMessages();
    GdkPixbuf *shot = nullptr;
    // The screen may lag behind the buffer, so new pictures are taken until the pixel at 20,20,
    // inside the painted rectangle, is pure green. Each try frees the picture of the one before,
    // and the last stays for the check below.
    ASSERT_TRUE(PumpUntil([&] {
        Application.ProcessMessages();
        if (shot)
            g_object_unref(shot);
        shot = testing::Screenshot(Host->Xid(), path) ? gdk_pixbuf_new_from_file(path.c_str(), nullptr) : nullptr;
        if (!shot)
            return false;
        const guchar *p =
            gdk_pixbuf_get_pixels(shot) + 20 * gdk_pixbuf_get_rowstride(shot) + 20 * gdk_pixbuf_get_n_channels(shot);
        return p[0] == 0 && p[1] == 255 && p[2] == 0;
    }));
    // The point 100,100 lies outside the rectangle that ends at 60,50, so it must still be red:
    // 255 in the first channel and 0 in the second.
    const guchar *outside =
        gdk_pixbuf_get_pixels(shot) + 100 * gdk_pixbuf_get_rowstride(shot) + 100 * gdk_pixbuf_get_n_channels(shot);
    EXPECT_EQ(outside[0], 255);
    EXPECT_EQ(outside[1], 0);
    g_object_unref(shot);
}

TEST_F(CustomControl, ScrollingMovesThePictureAndInvalidatesOnlyWhatItUncovers) {
    Control->Fill = 0x00FF00;
    Control->InvalidateRect(TRect::Bounds(0, 0, 200, 10)); // a green band on top
    Control->Update();
    Control->Painted.clear();
    // The colour is BGR, so 0xFF0000 is blue. It is set before the scroll so that anything painted
    // from here on can be told from the moved picture.
    Control->Fill = 0xFF0000; // blue for what is uncovered
    TRect uncovered;
    // Moves the whole client area down by 30, as both rectangles are null, and reports the strip
    // left open at the top.
    ASSERT_TRUE(ScrollWindowEx(Control->Handle(), 0, 30, nullptr, nullptr, &uncovered));
    EXPECT_EQ(uncovered, (TRect{0, 0, 200, 30}));
    Control->Update();
    ASSERT_EQ(Control->Painted.size(), 1u);
    EXPECT_EQ(Control->Painted[0], (TRect{0, 0, 200, 30}));
    // Reads the control's own buffer and not the screen, so no wait is needed.
    TPaintTarget t = Control->GetBackBuffer();
    auto pixel = [&](int x, int y) { return reinterpret_cast<uint32_t *>(t.Bits + y * t.Stride)[x]; };
    // Row 35 held row 5 before the move, inside the band of rows 0 to 9.
    EXPECT_EQ(pixel(5, 35), 0xFF00FF00u); // the band moved down by 30
    // Row 45 was row 15, just below the band.
    EXPECT_EQ(pixel(5, 45), 0xFFFF0000u); // red below it as before
    EXPECT_EQ(pixel(5, 5), 0xFF0000FFu);  // blue where it was
}

TEST_F(CustomControl, ScrollBarsShowForTheirRangeAndSendTheirCodes) {
    // The fields after the mask are minimum 0, maximum 999, page 100 and position 950. The last
    // position that still shows a full page is 999 - 100 + 1 = 900.
    TScrollInfo info{SIF_RANGE | SIF_PAGE | SIF_POS, 0, 999, 100, 950};
    EXPECT_EQ(Control->SetScrollInfo(SB_VERT, info, true), 900); // the position stops at the last page
    EXPECT_TRUE(Control->ScrollBarVisible(SB_VERT));
    EXPECT_FALSE(Control->ScrollBarVisible(SB_HORZ));
    // A page of 100 covers all of 0 to 99, so the highest position is 99 - 100 + 1 = 0.
    TScrollInfo page{SIF_RANGE | SIF_PAGE, 0, 99, 100};
    Control->SetScrollInfo(SB_HORZ, page, true);
    EXPECT_FALSE(Control->ScrollBarVisible(SB_HORZ)); // no range to scroll: hidden
    page.fMask |= SIF_DISABLENOSCROLL;
    Control->SetScrollInfo(SB_HORZ, page, true);
    EXPECT_TRUE(Control->ScrollBarVisible(SB_HORZ)); // or shown disabled when asked
    // Reaches the GTK widget behind the bar, so that scroll types hard to produce with a pointer
    // can be sent directly.
    GtkWidget *bar = TCustomControlAccess::State(*Control).Bars[SB_VERT].Bar;
    gboolean handled;
    g_signal_emit_by_name(bar, "change-value", GTK_SCROLL_STEP_FORWARD, 0.0, &handled);
    g_signal_emit_by_name(bar, "change-value", GTK_SCROLL_PAGE_BACKWARD, 0.0, &handled);
    g_signal_emit_by_name(bar, "change-value", GTK_SCROLL_END, 0.0, &handled);
    // The one emission here whose value counts: 300.4 arrives as the whole position 300.
    g_signal_emit_by_name(bar, "change-value", GTK_SCROLL_JUMP, 300.4, &handled);
    TScrollInfo track{SIF_TRACKPOS | SIF_POS};
    Control->GetScrollInfo(SB_VERT, track);
    EXPECT_EQ(track.nTrackPos, 300);
    // The position has not moved: the messages only ask for a scroll, and this control does not
    // answer them with SetScrollInfo.
    EXPECT_EQ(track.nPos, 900);
    EXPECT_EQ(Control->Log, (Log{"vscroll 1 0", "vscroll 2 0", "vscroll 7 0", "vscroll 5 300"}));
    Control->Log.clear();
    // A person clicks the bar: the thumb tracks to the point and the end of the scroll follows.
    GtkAllocation a;
    // A widget has a size of 1 by 1 until it is laid out, and a click worked out from that would
    // miss the bar.
    ASSERT_TRUE(PumpUntil([&] {
        gtk_widget_get_allocation(bar, &a);
        return a.width > 1 && a.height > 1;
    }));
    // Aims at the middle of the bar's width and a quarter down its height, away from the thumb at
    // the end of the range.
    ASSERT_TRUE(Drive("mousemove --window " + Xid + " " + std::to_string(a.x + a.width / 2) + " " +
                          std::to_string(a.y + a.height / 4) + " click 1",
                      2));
    // Code 8 is the end of the scroll, sent once the button is released.
    EXPECT_EQ(Control->Log.back(), "vscroll 8 0");
}

TEST_F(CustomControl, HintsAreAskedForAtThePointerAndOwnerDrawnOnesArePainted) {
    // Looks for the exact point among all queries, since the pointer may cause others on its way.
    auto askedAt = [&](TPoint p) {
        return std::find(Control->HintQueries.begin(), Control->HintQueries.end(), p) != Control->HintQueries.end();
    };
    ASSERT_TRUE(XDoTool("mousemove --window " + Xid + " 40 60"));
    EXPECT_TRUE(PumpUntil([&] { return askedAt({40, 60}); }));
    // Out of the text hint's rectangle and on, as a hand moves: the owner-drawn hint shows.
    ASSERT_TRUE(XDoTool("mousemove --window " + Xid + " 150 60"));
    EXPECT_TRUE(PumpUntil([&] { return askedAt({150, 60}); }));
    // The point stays inside the right half's rectangle, so this small move belongs to the same
    // hint.
    ASSERT_TRUE(XDoTool("mousemove --window " + Xid + " 152 62"));
    EXPECT_TRUE(PumpUntil([&] { return Control->HintPaints > 0; }));
    // Takes the hint away before TearDown destroys the control that paints it.
    Control->CancelHint();
}

TEST_F(CustomControl, TimersAndPostedMessagesReachTheWindowOnTheMainThread) {
    // Time moves only through Advance, so the result does not depend on how fast the test runs.
    TManualTimerSource clock;
    SetTimerSource(&clock);
    SetTimer(Control->Handle(), 5, 100);
    SetTimer(Control->Handle(), 7, 250);
    // Timer 5 is due at 100 and 200 and timer 7 at 250, which gives three entries.
    clock.Advance(250);
    KillTimer(Control->Handle(), 5);
    // Runs on to 500, where timer 7 is due again. Timer 5 was stopped and adds nothing, though it
    // would have been due at 300, 400 and 500.
    clock.Advance(250);
    // Put back before clock goes out of scope, so that no pointer to it is left behind.
    SetTimerSource(nullptr);
    EXPECT_EQ(Control->Log, (Log{"timer 5", "timer 5", "timer 7", "timer 7"}));
    Control->Log.clear();
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            PostMessage(Control->Handle(), WM_APP + 1, i, 0);
        PostMessage(Control->Handle(), WM_APP + 2, 0, 0);
    });
    // The main thread handles no events before the join, so all four messages are still queued
    // when the next line removes one kind.
    worker.join();
    // Removes by message number and answers how many went; the three others must keep their order.
    EXPECT_EQ(RemovePostedMessages(Control->Handle(), WM_APP + 2), 1u);
    ASSERT_TRUE(PumpUntil([&] { return Control->Log.size() == 3; }));
    EXPECT_EQ(Control->Log, (Log{"posted on main 0", "posted on main 1", "posted on main 2"}));
    // A message to a window that went is dropped.
    HWND gone = Control->Handle();
    // Posted while the window still exists and destroyed before it is handled: the queue must not
    // deliver it to a control that is gone.
    PostMessage(gone, WM_APP + 1, 9, 0);
    Control.reset();
    Application.ProcessMessages();
}

} // namespace
} // namespace tvui
