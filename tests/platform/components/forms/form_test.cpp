// Forms as a person uses them: modal dialogs closed with Enter and Escape, a close query that
// refuses, key preview, shortcuts, placement on the screen and the layout at two resolutions;
// menu items with their actions' states and pictures.
#include "components/controls/window_services.h"
#include "components/forms/actions.h"
#include "components/forms/form.h"
#include "components/forms/image_list.h"
#include "components/forms/menus.h"
#include "components/forms/screen.h"
#include "components/forms/std_controls.h"
#include "components/loop/queued_calls.h"
#include "test_host.h"

namespace tvui {
namespace {

using testing::PumpUntil;
using testing::XDoTool;

// Types keys into the form once it shows, from inside its modal loop.
void WhenShown(TForm &form, std::function<void()> act) {
    // ShowModal blocks its caller, so the work is queued before it and runs once the modal loop
    // handles events. The form is held by reference and must outlive the call; act is copied.
    QueueAsyncCall(&form, [&form, act] {
        // A widget has no X window until it is realized, so the wait must come before the window
        // id is asked for. A failed ASSERT leaves only this lambda, and act is then not run.
        ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(form.Native().Outer); }));
        ASSERT_TRUE(testing::FocusWindow(gdk_x11_window_get_xid(gtk_widget_get_window(form.Native().Outer))));
        act();
    });
}

// A 300 by 120 dialog shared by several tests. Form is declared first and is therefore destroyed
// last, after the controls that were parented to it.
struct TDialog {
    TForm Form;
    TEdit Name;
    TButton Ok, Cancel;
    TDialog() {
        Form.SetBorderStyle(TFormBorderStyle::bsDialog);
        Form.SetClientSize(300, 120);
        Form.Position = TPosition::poScreenCenter;
        Name.SetBounds(10, 10, 200, 23);
        Name.SetParent(&Form);
        Ok.SetBounds(130, 85, 75, 25);
        Ok.Anchors = akRight | akBottom;
        Ok.SetCaption("OK");
        Ok.ModalResult = mrOk;
        Ok.SetParent(&Form);
        Ok.SetDefault(true);
        // The right edge is 215 + 75 = 290 and the bottom edge 85 + 25 = 110, which leaves 10 to
        // each side of the 300 by 120 client area. The anchors keep these margins when the form is
        // resized.
        Cancel.SetBounds(215, 85, 75, 25);
        Cancel.Anchors = akRight | akBottom;
        Cancel.SetCaption("Cancel");
        Cancel.ModalResult = mrCancel;
        Cancel.SetParent(&Form);
        Cancel.SetCancel(true);
    }
};

class Forms : public ::testing::Test {
protected:
    void SetUp() override {
        // The macro returns from SetUp when there is no display, so the theme is not touched, and
        // GoogleTest does not run the test body after a skip or a fatal failure in SetUp.
        TVUI_NEED_DISPLAY();
        UseTheme("Adwaita");
    }
};

TEST_F(Forms, AModalFormAnswersEnterWithTheDefaultAndEscapeWithTheCancelButton) {
    TDialog d;
    WhenShown(d.Form, [&] {
        d.Name.SetFocus();
        XDoTool("type R");
        XDoTool("key Return");
    });
    // Returns only after the queued keys have closed the form, so the typed text can be checked
    // right away.
    EXPECT_EQ(d.Form.ShowModal(), mrOk);
    EXPECT_EQ(d.Name.GetText(), "R");
    EXPECT_FALSE(d.Form.IsShowing());
    // The same form is shown a second time, which needs its own queued call, as each one runs
    // once.
    WhenShown(d.Form, [&] { XDoTool("key Escape"); });
    EXPECT_EQ(d.Form.ShowModal(), mrCancel);
}

TEST_F(Forms, TheCloseQueryCanKeepAModalFormOpen) {
    TDialog d;
    int asked = 0;
    // The first query counts to 1 and refuses; the second counts to 2 and allows.
    d.Form.OnCloseQuery = [&](bool &canClose) { canClose = ++asked > 1; };
    WhenShown(d.Form, [&] {
        XDoTool("key Return"); // refused: the form stays
        ASSERT_TRUE(PumpUntil([&] { return asked == 1; }));
        // Once the query has been counted, another round of events gives a wrongly accepted close
        // the chance to take effect before the form is checked.
        Application.ProcessMessages();
        EXPECT_TRUE(d.Form.IsShowing());
        d.Form.Close(); // the window's close: asked again, allowed
    });
    // The refused Return came from the OK button, yet its mrOk must not linger: the result belongs
    // to the later Close, which answers mrCancel.
    EXPECT_EQ(d.Form.ShowModal(), mrCancel);
    EXPECT_EQ(asked, 2);
}

TEST_F(Forms, KeyPreviewSeesKeysBeforeTheFocusedControlAndShortcutsRunActions) {
    TDialog d;
    d.Form.KeyPreview = true;
    std::vector<uint16_t> previewed;
    // Only Ctrl+C is recorded and swallowed, by setting key to 0. Other keys pass through
    // unchanged, so the edit still receives "ab" and Ctrl+Delete still reaches the shortcut.
    d.Form.OnKeyDown = [&](uint16_t &key, TShiftState shift) {
        if (key == 'C' && (shift & ssCtrl)) {
            previewed.push_back(key);
            key = 0;
        }
    };
    TActionList actions;
    TAction remove(&actions);
    int removed = 0;
    remove.SetShortCut(ShortCut(VK_DELETE, ssCtrl));
    remove.OnExecute = [&](TAction &) { ++removed; };
    d.Form.AddActionList(&actions);
    WhenShown(d.Form, [&] {
        d.Name.SetFocus();
        XDoTool("type ab");
        XDoTool("key ctrl+c ctrl+Delete");
        // The keys are sent in order, so once the action has run, Ctrl+C has been through the
        // preview too. Setting the modal result then ends ShowModal without a button.
        ASSERT_TRUE(PumpUntil([&] { return removed == 1; }));
        d.Form.SetModalResult(mrOk);
    });
    d.Form.ShowModal();
    EXPECT_EQ(previewed, (std::vector<uint16_t>{'C'}));
    // Neither shortcut may alter the text typed before them.
    EXPECT_EQ(d.Name.GetText(), "ab");
}

TEST_F(Forms, PlacementCentresOnTheScreenOrOwnerAndTheTaskBarRuleHolds) {
    TForm main;
    main.SetClientSize(400, 300);
    // Unmoved, the form would end at 1100 + 400 = 1500 and 700 + 300 = 1000. Pulled back to the
    // 1280 by 800 screen, its far corner lies exactly on the screen's.
    main.SetBounds(1100, 700, 400, 300); // partly off the screen: moved into the work area
    main.Show();
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(main.Native().Outer); }));
    TRect m = main.GetScreenBounds();
    EXPECT_EQ(m.Right, 1280);
    EXPECT_EQ(m.Bottom, 800);
    EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(main.Native().Outer)));
    std::vector<TForm *> added;
    // Set only around the child's construction, so the main form is not reported. It is cleared
    // again because the lambda refers to a vector local to this test, while Screen outlives it.
    Screen.OnFormAdded = [&](TForm &f) { added.push_back(&f); };
    TForm child(&main);
    Screen.OnFormAdded = nullptr;
    EXPECT_EQ(added, (std::vector<TForm *>{&child}));
    child.SetClientSize(200, 100);
    child.Position = TPosition::poOwnerFormCenter;
    child.Show();
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(child.Native().Outer); }));
    TRect c = child.GetScreenBounds();
    // Centres are compared instead of corners. For a 400 by 300 owner at 880, 500 the centre is
    // 1080, 650, which puts a 200 by 100 child at 980, 600.
    EXPECT_EQ(c.Left + c.Width() / 2, m.Left + m.Width() / 2);
    EXPECT_EQ(c.Top + c.Height() / 2, m.Top + m.Height() / 2);
    // A form with an owner stays off the task bar, whereas the ownerless main form above is listed
    // there.
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(child.Native().Outer)));
    child.BringToFront();
    ASSERT_TRUE(testing::FocusWindow(gdk_x11_window_get_xid(gtk_widget_get_window(child.Native().Outer))));
    EXPECT_TRUE(PumpUntil([&] { return Screen.GetActiveForm() == &child; }));
    // Screen is shared by the whole program, so this count also needs the forms of earlier tests
    // to have left the list.
    EXPECT_EQ(Screen.GetForms().size(), 2u);
}

TEST_F(Forms, ChildrenArePlacedFrom96DpiBoundsAndKeepTheirAnchors) {
    TDialog d;
    // 144 / 96 gives a scale of 1.5, so the 300 by 120 client area becomes 450 by 180.
    d.Form.SetPixelsPerInch(144);
    d.Form.Show();
    ASSERT_TRUE(PumpUntil([&] { return d.Ok.GetBoundsRect().Width() > 0; }));
    Application.ProcessMessages();
    EXPECT_EQ(d.Name.GetBoundsRect(), TRect::Bounds(15, 15, 300, 35));     // 10, 10, 200, 23 at 1.5
    // The size rounds up, 112.5 to 113 and 37.5 to 38, and the position follows from the anchored
    // edges: 450 - 15 - 113 = 322 and 180 - 15 - 38 = 127. Rounding 215 * 1.5 = 322.5 upwards by
    // itself would break the margin.
    EXPECT_EQ(d.Cancel.GetBoundsRect(), TRect::Bounds(322, 127, 113, 38)); // 15 from the right and bottom
    // Wider and taller: the right and bottom anchored buttons keep their margins.
    d.Form.SetBorderStyle(TFormBorderStyle::bsSizeable);
    gtk_window_resize(GTK_WINDOW(d.Form.Native().Outer), 550, 250);
    ASSERT_TRUE(PumpUntil([&] { return d.Cancel.GetBoundsRect().Right == 550 - 15; }));
    // The button moves to 422, 197 with its size unchanged, while the edit, which has no such
    // anchors set, stays where it was.
    EXPECT_EQ(d.Cancel.GetBoundsRect(), TRect::Bounds(550 - 15 - 113, 250 - 15 - 38, 113, 38));
    EXPECT_EQ(d.Name.GetBoundsRect(), TRect::Bounds(15, 15, 300, 35));
}

TEST_F(Forms, AnAutoSizedFormFitsItsChildren) {
    TForm form;
    form.AutoSize = true;
    form.SetBorderStyle(TFormBorderStyle::bsDialog);
    TButton wide;
    wide.SetBounds(8, 8, 100, 25);
    wide.AutoSize = true;
    wide.MinWidth = 100;
    // The caption has to need more than 100 pixels, since the wait below ends only when the button
    // has outgrown its given width.
    wide.SetCaption("A caption far wider than the hundred pixels it was given");
    wide.SetParent(&form);
    form.Show();
    ASSERT_TRUE(PumpUntil([&] { return wide.GetBoundsRect().Width() > 100; }));
    Application.ProcessMessages();
    TRect b = wide.GetBoundsRect();
    TRect f = form.GetScreenBounds();
    // The form ends 8 pixels beyond the button's far edges, the same gap as the button has at the
    // left and top.
    EXPECT_EQ(f.Width(), b.Right + 8);
    EXPECT_EQ(f.Height(), b.Bottom + 8);
}

TEST_F(Forms, ActionUpdatesEnableAndDisableMenuItemsAndToolButtonsOnTheClock) {
    TManualTimerSource clock;
    // The manual clock is installed before the form exists. The inner block then destroys the
    // form, menu and actions while the clock is still in place, and only afterwards is the source
    // reset.
    SetTimerSource(&clock);
    {
        TForm form;
        TActionList actions;
        TAction mount(&actions);
        mount.SetCaption("&Mount");
        bool canMount = false;
        // canMount is captured by reference, so changing it has no effect on the widgets until the
        // next update runs this handler.
        mount.OnUpdate = [&](TAction &a) { a.SetEnabled(canMount); };
        TMainMenu menu;
        TMenuItem &file = menu.Items.Add("&File");
        TMenuItem &item = file.Add("");
        item.SetAction(&mount);
        form.SetMenu(&menu);
        TButton button;
        button.SetAction(&mount);
        button.SetParent(&form);
        // Reads the GTK widgets themselves, so the test covers the whole way from the action to
        // what the user sees.
        auto sensitive = [&] {
            return std::pair{gtk_widget_get_sensitive(GTK_WIDGET(item.NativeItem())) != 0,
                             gtk_widget_get_sensitive(button.Native().Outer) != 0};
        };
        clock.Advance(250);
        EXPECT_EQ(sensitive(), std::pair(false, false));
        canMount = true;
        clock.Advance(249);
        EXPECT_EQ(sensitive(), std::pair(false, false)); // not yet: the round is every 250 ms
        clock.Advance(1);
        EXPECT_EQ(sensitive(), std::pair(true, true));
        // The item was added with an empty caption, so this text comes from the action, with the &
        // mark turned into GTK's underscore.
        EXPECT_EQ(std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(item.NativeItem()))), "_Mount");
        canMount = false;
        // An update can also be asked for directly, without the clock moving.
        actions.UpdateActions();
        EXPECT_FALSE(gtk_widget_get_sensitive(button.Native().Outer));
    }
    SetTimerSource(nullptr);
}

// The picture and the caption's label of a menu item's widget (null when it shows none).
std::pair<GdkPixbuf *, GtkWidget *> ItemParts(TMenuItem &item) {
    // An item without a picture has its label as direct child; one with a picture has a box
    // holding the image first and the label second.
    GtkWidget *child = gtk_bin_get_child(GTK_BIN(item.NativeItem()));
    if (!GTK_IS_BOX(child))
        return {nullptr, child};
    GList *children = gtk_container_get_children(GTK_CONTAINER(child));
    EXPECT_EQ(g_list_length(children), 2u);
    // Both pointers are borrowed: no reference is taken, so they hold only as long as the item
    // keeps these widgets.
    std::pair<GdkPixbuf *, GtkWidget *> parts{gtk_image_get_pixbuf(GTK_IMAGE(children->data)),
                                              GTK_WIDGET(children->next->data)};
    // Frees the list's cells only; the widgets still belong to the box.
    g_list_free(children);
    return parts;
}

TEST_F(Forms, MenuItemsShowTheirActionsPicturesBeforeTheCaption) {
    const uint8_t red[4] = {0, 0, 255, 255}, blue[4] = {255, 0, 0, 255};
    TImageList images(1, 1);
    images.AddPixels(red, 1, 1, 4);
    images.AddPixels(blue, 1, 1, 4);
    TActionList actions;
    actions.Images = &images;
    TAction mount(&actions);
    mount.SetCaption("&Mount");
    mount.SetImageIndex(1);
    TPopupMenu menu;
    TMenuItem &item = menu.Items.Add("");
    item.SetAction(&mount);
    TMenuItem &plain = menu.Items.Add("Plain");
    auto [picture, label] = ItemParts(item);
    // Pictures are told apart by comparing pointers with the list's own, so the pixel colours are
    // not checked.
    EXPECT_EQ(picture, images.NativeImage(1));
    ASSERT_TRUE(GTK_IS_ACCEL_LABEL(label));
    EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(label)), "_Mount");            // the caption stays
    EXPECT_FALSE(GTK_IS_BOX(gtk_bin_get_child(GTK_BIN(plain.NativeItem())))); // no list: the caption alone
    // The item was attached earlier and is not touched here, so the action itself must pass the
    // change on.
    mount.SetImageIndex(0);                                                   // the action's new picture
    EXPECT_EQ(ItemParts(item).first, images.NativeImage(0));
    mount.SetImageIndex(7); // none at that index: an empty place of the list's size
    // The parts are fetched again because a changed picture may have replaced the widgets found
    // before. The list holds only indexes 0 and 1, so 7 leaves the image widget without a pixbuf,
    // but the box remains.
    std::tie(picture, label) = ItemParts(item);
    EXPECT_EQ(picture, nullptr);
    ASSERT_TRUE(GTK_IS_ACCEL_LABEL(label));
    EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(label)), "_Mount");
    actions.Images = nullptr;
    mount.SetImageIndex(1); // the list gone: the caption alone
    EXPECT_FALSE(GTK_IS_BOX(gtk_bin_get_child(GTK_BIN(item.NativeItem()))));
    EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(ItemParts(item).second)), "_Mount");
    // This item has no action, so its picture is set on it directly, before the check mark changes
    // the kind of widget.
    plain.SetImage(&images, 0);
    // NativeItem is asked for again afterwards, as a widget obtained before this call may no
    // longer be the item's.
    plain.SetChecked(true); // a check item made anew keeps its picture
    EXPECT_TRUE(GTK_IS_CHECK_MENU_ITEM(plain.NativeItem()));
    EXPECT_EQ(ItemParts(plain).first, images.NativeImage(0));
}

TEST_F(Forms, RadioMenuItemsCheckOneOfTheirGroup) {
    TPopupMenu menu;
    std::vector<TMenuItem *> languages;
    for (const char *name : {"English", "Deutsch", "Français"}) {
        TMenuItem &item = menu.Items.Add(name);
        item.SetRadioItem(true);
        item.AutoCheck = true;
        // The shared index is what makes the three items exclude one another.
        item.GroupIndex = 1;
        // The pointers are kept while more items are added, so Add must not move the existing
        // ones.
        languages.push_back(&item);
    }
    languages[0]->SetChecked(true);
    // Activating the widget takes the path of a user's click. The checks below compare the menu's
    // own state and GTK's, which must agree.
    gtk_menu_item_activate(GTK_MENU_ITEM(languages[2]->NativeItem()));
    EXPECT_FALSE(languages[0]->GetChecked());
    EXPECT_TRUE(languages[2]->GetChecked());
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(languages[2]->NativeItem())));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(languages[0]->NativeItem())));
    // An ordinary check item would be switched off by a second activation; a radio item must not
    // leave its group without a choice.
    gtk_menu_item_activate(GTK_MENU_ITEM(languages[2]->NativeItem())); // again: stays checked
    EXPECT_TRUE(languages[2]->GetChecked());
}

} // namespace
} // namespace tvui
