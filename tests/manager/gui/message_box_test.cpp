// The message box in real windows: its buttons, keys and close box, its widths, the wheel,
// Ctrl+C read back with xclip, validation, a new screen resolution, an owner that goes first,
// the wrappers and the main-thread rule.
#include "common.h"
#include "gui_test_support.h"
#include "message_box.h"
#include "shared_style.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace mgr {
namespace {

using namespace mgr::testing;

// Shows spec and runs act on the box once it is up; answers the box's result.
TBoxResult RunBox(const TBoxSpec &spec, std::function<void(TfmBox &)> act, const TBoxValidate &validate = nullptr) {
    // Has to exist before ShowBoxModal, which returns only when the box has closed. The action
    // therefore runs while that call is waiting, and must itself close the box or the test never
    // goes on.
    TWhenShown<TfmBox> when(std::move(act));
    TBoxResult result;
    ShowBoxModal(result, spec, validate);
    // Without this check, an action that never ran would take its expectations with it and the
    // test would still pass.
    EXPECT_TRUE(when.Ran);
    return result;
}

// Builds text with a break possible after each word, so its length alone decides how wide and high
// the box becomes.
std::string Words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "word" + std::to_string(i) + " ";
    return text;
}

// With no buttons given the box supplies a single OK, which serves as default and cancel button at
// once. That is why Enter, Escape and the close box all answer 0.
TEST(MessageBoxTest, OneOkButtonTakesEnterEscapeAndTheCloseBox) {
    MGR_NEED_DISPLAY();
    TBoxSpec spec;
    spec.Text = TextToHtml("<b>not bold</b>");
    for (const char *keys : {"Return", "Escape", ""}) {
        std::string copied;
        TBoxResult result = RunBox(spec, [&](TfmBox &box) {
            ASSERT_EQ(box.ButtonCount(), 1u);
            EXPECT_EQ(box.Button(0).GetCaption(), "OK");
            EXPECT_EQ(box.View().GetDesignBounds().Width(), 440);
            // Has to be taken while the box is up. The copy is plain text, so the escaped tags
            // come back as they were typed.
            copied = box.CopyText();
            if (*keys)
                SendKeys(box, keys);
            else
                box.Close(); // the title bar's close box
        });
        EXPECT_EQ(result.Button, 0) << keys;
        EXPECT_NE(copied.find("<b>not bold</b>"), std::string::npos) << copied;
    }
}

TEST(MessageBoxTest, EscapeOnAYesNoQuestionAnswersNo) {
    MGR_NEED_DISPLAY();
    // The helper must be in place before its question is asked, because AskYesNo does not return
    // until a key has answered it.
    TWhenShown<TfmBox> escape([](TfmBox &box) { SendKeys(box, "Escape"); });
    EXPECT_FALSE(AskYesNo("Remove the disk?", "Yes", "No"));
    EXPECT_TRUE(escape.Ran);
    // Return presses the default button, which is Yes here, so the same question now answers true.
    TWhenShown<TfmBox> enter([](TfmBox &box) { SendKeys(box, "Return"); });
    EXPECT_TRUE(AskYesNo("Remove the disk?", "Yes", "No"));
}

TEST(MessageBoxTest, WidensFor440Then560Then720AndScrollsAVeryLongText) {
    MGR_NEED_DISPLAY();
    struct Case {
        int Words;
        int Width;
        bool Scrolls;
    };
    // The text decides the width: a longer one moves the box to the next of the three widths, and
    // only when 720 is not enough does the view scroll.
    for (const Case c : {Case{3, 440, false}, Case{85, 560, false}, Case{200, 720, false}, Case{6000, 720, true}}) {
        TBoxSpec spec;
        spec.Text = TextToHtml(Words(c.Words));
        RunBox(spec, [&](TfmBox &box) {
            TBoxView &view = box.View();
            EXPECT_EQ(view.GetDesignBounds().Width(), c.Width) << c.Words << " words";
            EXPECT_EQ(view.NeedsScrolling, c.Scrolls) << c.Words << " words";
            // The view joins the Tab order only when there is something to scroll with the
            // keyboard.
            EXPECT_EQ(view.TabStop, c.Scrolls);
            if (c.Scrolls) {
                // A text that is too long stops the view at its greatest height instead of growing
                // the box.
                EXPECT_EQ(view.GetDesignBounds().Height(), view.MaxHeight);
                EXPECT_TRUE(view.WheelIgnored(tvui::ssCtrl)); // no zoom
                EXPECT_FALSE(view.WheelIgnored(0));
            } else {
                // With nothing to scroll, the plain wheel is left alone too.
                EXPECT_TRUE(view.WheelIgnored(0));
            }
            if (c.Words == 6000) {
                // The work area leaves out panels and docks, so the box with its frame has to fit
                // between them.
                const tvui::TRect area = tvui::GetPrimaryMonitor().WorkareaRect;
                EXPECT_LE(box.GetScreenBounds().Height(), area.Height());
            }
            SendKeys(box, "Return");
        });
    }
}

TEST(MessageBoxTest, CtrlCCopiesTitleTextAndButtons) {
    MGR_NEED_DISPLAY();
    TBoxSpec spec;
    spec.Kind = bkQuestion;
    spec.Caption = "Tellvane Ardeno";
    // The value is bold in the box, yet the copied text must contain no markup.
    spec.Text = FormatHtml("Save %s now?", {"R:"});
    // The ampersands mark hot keys and must not reach the clipboard, even the one inside "Don't".
    spec.Buttons = {"&Save", "Do&n't save"};
    std::string clipboard;
    RunBox(spec, [&](TfmBox &box) {
        SendKeys(box, "ctrl+c");
        // Read before Escape, while the box that owns the copied text still exists.
        clipboard = ReadClipboard();
        SendKeys(box, "Escape");
    });
    EXPECT_EQ(clipboard, "Tellvane Ardeno\r\n\r\nSave R: now?\r\n\r\n[Save]  [Don't save]\r\n");
}

TEST(MessageBoxTest, ValidationKeepsTheBoxOpenWithItsError) {
    MGR_NEED_DISPLAY();
    TBoxSpec spec;
    spec.Text = "Name the disk";
    spec.Inputs = {{"Label", "", false}, {"", "x", true}};
    spec.Options = {"One", "Two"};
    spec.OptionIndex = 1;
    spec.CheckText = "Remember";
    int calls = 0;
    bool errorShown = false;
    // The first Return is refused because the label is empty, so the box stays open, shows the
    // message and moves the focus. The typed text then goes to the focused input, and the second
    // Return is accepted with "RAM".
    TBoxResult result = RunBox(
        spec,
        [&](TfmBox &box) {
            SendKeys(box, "Return");
            errorShown = box.CopyText().find("A label is needed") != std::string::npos;
            EXPECT_TRUE(box.Input(0)->Focused());
            TypeText(box, "RAM");
            SendKeys(box, "Return");
        },
        [&](const TBoxResult &r, std::string &message, int &focus) {
            ++calls;
            // The check for an empty list comes first because Values[0] must not be read without
            // an input.
            if (!r.Values.empty() && r.Values[0].empty()) {
                message = "A label is needed";
                focus = 7; // out of range: the first input
                return false;
            }
            return true;
        });
    EXPECT_TRUE(errorShown);
    // One call for the refused Return and one for the accepted one; typing does not validate.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(result.Button, 0);
    // The option was never touched, so this is the OptionIndex the box was opened with.
    EXPECT_EQ(result.Option, 1);
    EXPECT_EQ(result.Values, (TBoxStrings{"RAM", "x"}));
    EXPECT_FALSE(result.Checked);
    // Cancel closes with the first states, unvalidated.
    result = RunBox(
        spec, [&](TfmBox &box) { SendKeys(box, "Escape"); },
        [&](const TBoxResult &, std::string &, int &) {
            // Being called at all is the failure here; the return value no longer matters.
            ADD_FAILURE() << "cancel is not validated";
            return false;
        });
    // The spec names no buttons, but with inputs the box adds a Cancel after OK, and its index is
    // 1.
    EXPECT_EQ(result.Button, 1);
    EXPECT_EQ(result.Values, (TBoxStrings{"", "x"}));
}

TEST(MessageBoxTest, OneButtonThatMustPassValidationLeavesNoCloseBox) {
    MGR_NEED_DISPLAY();
    const TBoxValidate accept = [](const TBoxResult &, std::string &, int &) { return true; };
    struct Case {
        TBoxStrings Buttons;
        int Default, Cancel;
        bool Validated, CloseBox;
    };
    // The close box acts as the cancel button, so it may exist only if cancelling avoids
    // validation. A lone validated OK loses it and an unvalidated one keeps it. Save with a
    // separate Discard keeps it; when Discard is both default and cancel button it is the
    // validated one, and the close box goes.
    for (const Case &c : {Case{{}, -1, -1, true, false}, Case{{}, -1, -1, false, true},
                          Case{{"Save", "Discard"}, 0, 1, true, true}, Case{{"Save", "Discard"}, 1, 1, true, false}}) {
        TBoxSpec spec;
        spec.Text = "Name the disk";
        spec.Buttons = c.Buttons;
        spec.DefaultButton = c.Default;
        spec.CancelButton = c.Cancel;
        // Starts as the opposite of what is expected, so the comparison fails if the action never
        // set it.
        bool closeBox = !c.CloseBox;
        RunBox(
            spec,
            [&](TfmBox &box) {
                closeBox = box.GetSystemMenu();
                // Return presses the default button, and since accept always agrees, the box
                // closes in each case.
                SendKeys(box, "Return");
            },
            c.Validated ? accept : nullptr);
        EXPECT_EQ(closeBox, c.CloseBox) << c.Buttons.size() << " buttons, default " << c.Default;
    }
}

TEST(MessageBoxTest, ANewScreenResolutionLaysThePageOutAgain) {
    MGR_NEED_DISPLAY();
    GdkScreen *screen = gdk_screen_get_default();
    // The resolution belongs to the whole screen, not to this box, so it has to be put back for
    // the tests that follow.
    const double resolution = gdk_screen_get_resolution(screen);
    TBoxSpec spec;
    spec.Text = TextToHtml(Words(6000));
    int32_t before = 0, after = 0, height = 0, ppi = 0;
    RunBox(spec, [&](TfmBox &box) {
        before = box.View().MaxHeight;
        gdk_screen_set_resolution(screen, 144);
        // The box hears of the new resolution through the message loop; without this call the
        // values below would still be the old ones.
        tvui::Application.ProcessMessages();
        ppi = box.GetPixelsPerInch();
        after = box.View().MaxHeight;
        height = box.View().GetDesignBounds().Height();
        gdk_screen_set_resolution(screen, resolution);
        SendKeys(box, "Return");
    });
    EXPECT_EQ(ppi, 144);
    // The work area in 96-DPI units shrinks by 1.5, and so does the view's greatest height (60 %).
    const int32_t area = int32_t(tvui::GetPrimaryMonitor().WorkareaRect.Height() / 1.5);
    // The limit is 60 percent of the area, or the area less 152 if that is smaller, but at least
    // 80. A work area 1080 high gives 720, then the smaller of 568 and 432, so 432. The
    // subtraction decides only for areas below 380.
    EXPECT_EQ(after, std::max(80, std::min(area - (64 + 88), area * 60 / 100)));
    EXPECT_LT(after, before);
    EXPECT_EQ(height, after); // the long text fitted again to the new limit
}

TEST(MessageBoxTest, AnOwnerDestroyedWhileTheBoxIsUpIsForgotten) {
    MGR_NEED_DISPLAY();
    auto owner = std::make_unique<tvui::TForm>();
    owner->SetClientSize(300, 200);
    owner->Show();
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(owner->Native().Outer); }));
    // The marker is neither null nor a real form, so a null afterwards proves that GetOwner was
    // asked.
    tvui::TForm *seen = nullptr, *after = reinterpret_cast<tvui::TForm *>(1);
    TBoxSpec spec;
    spec.Text = "The window behind goes first";
    RunBox(spec, [&](TfmBox &box) {
        seen = box.GetOwner();
        // Destroys the owner inside the box's own modal loop, the moment at which a kept pointer
        // would start to dangle.
        owner.reset();
        after = box.GetOwner();
        // Forces a new layout after the owner is gone, so a use of the old pointer would show up
        // here.
        box.SetPixelsPerInch(120); // lays out again on the screen's work area
        SendKeys(box, "Return");
    });
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(after, nullptr);
}

TEST(MessageBoxTest, ShowsOnlyFromTheMainThread) {
    MGR_NEED_DISPLAY();
    std::string message;
    std::thread worker([&] {
        // An exception that leaves a thread's function ends the whole program, so it is caught
        // here and only its text is handed over.
        try {
            ShowInformation("from a worker");
        } catch (const std::logic_error &e) {
            message = e.what();
        }
    });
    // The message may be read only after the join, which also makes the worker's write visible to
    // this thread.
    worker.join();
    EXPECT_EQ(message, "A message box can be shown from the main thread only");
}

TEST(MessageBoxTest, ExceptionsShowTheirValuesInBold) {
    // The values are escaped before they are wrapped in bold, so "<2 GB" cannot open a tag.
    EXPECT_EQ(ErrorHtml(EFormattedError::CreateFmt("%s requires %s", {"FAT", "<2 GB"})),
              "<b>FAT</b> requires <b>&lt;2 GB</b>");
    EXPECT_EQ(ErrorHtml(EFormattedError("a < b")), "a &lt; b");
    // An exception of another type has no separate values, so nothing is bold and the pair of
    // line-end characters becomes a single break.
    EXPECT_EQ(ErrorHtml(std::runtime_error("line\r\nnext")), "line<br>next");
    EXPECT_EQ(BoxIconHtml(bkWarning, ""), "<img src=\"#msgbox-warning\" alt=\"\">");
    EXPECT_EQ(BoxIconHtml(bkPlain, ""), "");
    // A given image name is used even for a kind without an icon, and its quote is escaped so that
    // it cannot end the attribute.
    EXPECT_EQ(BoxIconHtml(bkPlain, "a\"b"), "<img src=\"a&quot;b\" alt=\"\">");
}

TEST(MessageBoxTest, LinksWithoutAHandlerOpenOnlyTheProgramsOwn) {
    EXPECT_TRUE(BoxLinkAllowed("ardeno:website"));
    EXPECT_FALSE(BoxLinkAllowed("https://example.com/"));
    EXPECT_FALSE(BoxLinkAllowed("/etc/passwd"));
    EXPECT_FALSE(BoxLinkAllowed("file:///etc/passwd"));
    // /proc/self/exe is a link to the running program; resolving it gives the real path that the
    // function has to accept.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_TRUE(BoxLinkAllowed(self));
    // This path begins with the program's own folder but climbs out of it, so comparing the
    // beginnings of the unresolved text would not be enough.
    EXPECT_FALSE(BoxLinkAllowed(std::filesystem::path(self).parent_path().string() + "/../../../../etc/passwd"));
    EXPECT_FALSE(BoxLinkAllowed("javascript:alert(1)"));
    // An unknown name must give an empty target instead of some fallback page.
    EXPECT_EQ(ArdenoLinkTarget("ardeno:nothing"), "");
    EXPECT_NE(ArdenoLinkTarget("ardeno:contact"), "");
}

} // namespace
} // namespace mgr
