/*
 * Runs a top-level window: its placement, visibility, modal life and keyboard. Keys pass
 * FormKeyDown before the focused widget sees them and DialogKey after it left them alone. Closing
 * hides the window and does not destroy it. ShowModal runs a nested loop that ends on a
 * ModalResult or when the window is hidden, so Close, Hide and SetModalResult wake the loop to
 * test this again. Screen keeps the list of live forms, which the code checks before it uses an
 * older form pointer.
 */
#include "form.h"

#include "actions.h"
#include "forms_native.h"
#include "menus.h"
#include "screen.h"
#include "std_controls.h"

#include "components/controls/hints.h"
#include "components/loop/application.h"
#include "components/loop/component_error.h"
#include "components/loop/main_thread.h"
#include "components/loop/monitors.h"

#include <algorithm>

namespace tvui {

// Turns the "&" access key notation into GTK's underscore notation. "Save && &Quit_now" becomes
// "Save & _Quit__now": a doubled "&" is a literal one, a single one marks the key, and a literal
// underscore is doubled so that GTK does not take it for a mark.
std::string MnemonicLabel(const std::string &caption) {
    std::string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        char c = caption[i];
        if (c == '&') {
            if (i + 1 < caption.size() && caption[i + 1] == '&') {
                out += '&';
                // Skips the second "&", which would otherwise be read as a mark.
                ++i;
            } else {
                out += '_';
            }
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

TForm &Of(gpointer data) {
    return *static_cast<TForm *>(data);
}

gboolean DeleteEvent(GtkWidget *, GdkEvent *, gpointer data) {
    Application.Guard([&] { Of(data).Close(); });
    return TRUE; // the form decides: it is hidden, never destroyed by the toolkit
}

// Runs before the window hands the key to the focused widget. Returning true stops it there, so a
// shortcut wins over the widget.
gboolean KeyPress(GtkWidget *, GdkEventKey *e, gpointer data) {
    bool taken = false;
    Application.Guard([&] { taken = Of(data).FormKeyDown(VkFromKeyval(e->keyval), ShiftFromModifiers(e->state)); });
    return taken;
}

// Connected after the default handler, so it runs only for keys that neither KeyPress nor the
// focused widget took.
gboolean KeyPressAfter(GtkWidget *, GdkEventKey *e, gpointer data) {
    bool taken = false;
    Application.Guard([&] { taken = Of(data).DialogKey(VkFromKeyval(e->keyval)); });
    return taken;
}

void ScreenResolutionChanged(GObject *, GParamSpec *, gpointer data) {
    Application.Guard([&] { Of(data).SetPixelsPerInch(GetScreenPixelsPerInch()); });
}

void ActiveChanged(GObject *window, GParamSpec *, gpointer data) {
    TForm &form = Of(data);
    if (gtk_window_is_active(GTK_WINDOW(window))) {
        // Screen is told before OnActivate runs, so the handler works with up-to-date bookkeeping.
        Screen.Activated(form);
        if (form.OnActivate)
            Application.Guard(form.OnActivate);
    } else if (form.OnDeactivate) {
        Application.Guard(form.OnDeactivate);
    }
}

} // namespace

TForm::TForm(TForm *owner) : Owner(owner), PixelsPerInch(GetScreenPixelsPerInch()) {
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    Box = box;
    GtkWidget *layout = static_cast<GtkWidget *>(CreateLayoutBox());
    Layout = layout;
    // Packed from the end, which leaves the top of the box free for the menu bar.
    gtk_box_pack_end(GTK_BOX(box), layout, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    // Shows the contents but not the window, so Show later needs to show only the window itself.
    gtk_widget_show_all(box);
    if (owner)
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(owner->Native().Outer));
    // The task-bar rule: a form with an owner is not shown there.
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), owner != nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(DeleteEvent), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(KeyPress), this);
    // The second connection to the same signal runs late; see KeyPressAfter.
    g_signal_connect_after(window, "key-press-event", G_CALLBACK(KeyPressAfter), this);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(ActiveChanged), this);
    if (GdkScreen *screen = gdk_screen_get_default())
        g_signal_connect(screen, "notify::resolution", G_CALLBACK(ScreenResolutionChanged), this);
    AttachWidget(window);
    DesignClientSize = {320, 240};
    Screen.AddForm(*this);
}

// Cuts the pointers others hold to this form. The screen object outlives the form, so its handler
// must be disconnected by hand. Owned forms are not destroyed, they only lose their owner.
TForm::~TForm() {
    if (GdkScreen *screen = gdk_screen_get_default())
        g_signal_handlers_disconnect_by_data(screen, this);
    // Taken off the list before the walk below, which then meets only the other forms.
    Screen.RemoveForm(*this);
    for (TForm *form : Screen.GetForms())
        if (form->Owner == this)
            form->Owner = nullptr;
    // Children are taken out before the window goes (TWinControl), the menu bar with it.
    if (Menu)
        Menu->DetachFromForm();
}

void TForm::SetCaption(const std::string &caption) {
    TControl::SetCaption(caption);
    gtk_window_set_title(GTK_WINDOW(Native().Outer), caption.c_str());
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
    Border = style;
    GtkWindow *w = GTK_WINDOW(Native().Outer);
    gtk_window_set_resizable(w, style == TFormBorderStyle::bsSizeable);
    gtk_window_set_decorated(w, style != TFormBorderStyle::bsNone);
    gtk_window_set_type_hint(w, style == TFormBorderStyle::bsDialog ? GDK_WINDOW_TYPE_HINT_DIALOG
                                                                    : GDK_WINDOW_TYPE_HINT_NORMAL);
}

bool TForm::GetSystemMenu() const {
    return gtk_window_get_deletable(GTK_WINDOW(Native().Outer));
}

void TForm::SetSystemMenu(bool shown) {
    gtk_window_set_deletable(GTK_WINDOW(Native().Outer), shown);
}

void TForm::SetClientSize(int32_t width, int32_t height) {
    // Kept in design units, unscaled, so that a later resolution change starts from the exact
    // size.
    DesignClientSize = {width, height};
    // With AutoSize the window follows its children, and Place sets the size.
    if (!AutoSize)
        gtk_window_resize(GTK_WINDOW(Native().Outer), Scale(width), Scale(height));
    gtk_widget_queue_resize(Native().Outer);
}

TSize TForm::GetLayoutClientSize() const {
    auto *layout = static_cast<GtkWidget *>(Layout);
    // Before the widget is realized its allocation says nothing useful, so the stored client size
    // is used.
    if (!layout || !gtk_widget_get_realized(layout))
        return {GetClientWidth(), GetClientHeight()};
    return {gtk_widget_get_allocated_width(layout), gtk_widget_get_allocated_height(layout)};
}

void TForm::SetPixelsPerInch(int ppi) {
    if (ppi <= 0 || ppi == PixelsPerInch)
        return;
    // Stored before the size is applied again. As that size is the unscaled one, repeated changes
    // do not add up rounding errors.
    PixelsPerInch = ppi;
    // The layout scales at once; the window grows or shrinks with it.
    SetClientSize(DesignClientSize.Width, DesignClientSize.Height);
    ResolutionChanged();
}

// Works out the size first, since centring needs it, then picks an area to centre in, and at last
// pulls the window into the work area.
void TForm::Place() {
    GtkWindow *w = GTK_WINDOW(Native().Outer);
    if (AutoSize) {
        DesignClientSize = {0, 0};
        gtk_window_resize(w, 1, 1); // the natural size of the children
    }
    GtkRequisition natural;
    gtk_widget_get_preferred_size(Native().Outer, nullptr, &natural);
    int width = natural.width, height = natural.height;
    if (!AutoSize) {
        int cw = 0, ch = 0;
        gtk_window_get_size(w, &cw, &ch);
        // The window cannot be smaller than its contents ask for, so the larger of both is used
        // for centring.
        width = std::max(width, cw);
        height = std::max(height, ch);
    }
    TRect area;
    switch (Position) {
    case TPosition::poOwnerFormCenter:
    case TPosition::poMainFormCenter:
        // Without a visible owner both owner positions fall through to the centre of the screen.
        if (Owner && Owner->IsShowing()) {
            area = Owner->GetScreenBounds();
            break;
        }
        [[fallthrough]];
    case TPosition::poScreenCenter:
        area = GetPrimaryMonitor().WorkareaRect;
        break;
    // Sets no area, so the design position below applies.
    case TPosition::poDesigned:
        break;
    }
    // Centres in the area: with left 100, width 800 and a form 400 wide, x is 100 + 400 / 2 = 300.
    // A design position of 0, 0 counts as none, and the window manager chooses.
    if (!area.IsEmpty())
        gtk_window_move(w, area.Left + (area.Width() - width) / 2, area.Top + (area.Height() - height) / 2);
    else if (GetDesignBounds().Left != 0 || GetDesignBounds().Top != 0)
        gtk_window_move(w, Scale(GetDesignBounds().Left), Scale(GetDesignBounds().Top));
    MoveIntoWorkArea();
}

TRect TForm::GetScreenBounds() const {
    GtkWindow *w = GTK_WINDOW(Native().Outer);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w, &x, &y);
    gtk_window_get_size(w, &width, &height);
    return TRect::Bounds(x, y, width, height);
}

void TForm::MoveIntoWorkArea() {
    TRect r = GetScreenBounds();
    // The monitor under the form's centre decides, so a form across two monitors goes to the one
    // that holds its middle.
    TRect work = MonitorFromPoint({r.Left + r.Width() / 2, r.Top + r.Height() / 2}).WorkareaRect;
    if (work.IsEmpty())
        return;
    // The minimum comes first, so the left edge wins if the form is too wide. In a work area from
    // 0 to 1000, a form 300 wide at 900 moves to 700; one 1200 wide gets max(0, -200) = 0.
    int x = std::max(work.Left, std::min(r.Left, work.Right - r.Width()));
    int y = std::max(work.Top, std::min(r.Top, work.Bottom - r.Height()));
    if (x != r.Left || y != r.Top)
        gtk_window_move(GTK_WINDOW(Native().Outer), x, y);
}

void TForm::Show() {
    CheckMainThread("TForm::Show");
    // A form already on screen is only raised: it is not placed again and OnShow does not repeat.
    if (IsShowing()) {
        BringToFront();
        return;
    }
    // Placed while still hidden, so it does not appear in one spot and then jump.
    Place();
    SetVisible(true);
    gtk_widget_show(Native().Outer);
    if (OnShow)
        OnShow();
}

void TForm::Hide() {
    // Makes a second call do nothing, so OnHide runs once even when ShowModal hides a form that
    // Close already hid.
    if (!gtk_widget_get_visible(Native().Outer))
        return;
    gtk_widget_hide(Native().Outer);
    if (OnHide)
        OnHide();
    // Lets a waiting modal loop notice that the window is gone.
    Application.Wake();
}

bool TForm::CloseQuery() {
    // Without a handler the form may close.
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(canClose);
    return canClose;
}

void TForm::Close() {
    if (!CloseQuery())
        return;
    // Hiding is the default; OnClose may change it, for instance to caNone to stay open.
    TCloseAction action = TCloseAction::caHide;
    if (OnClose)
        OnClose(action);
    switch (action) {
    case TCloseAction::caNone:
        return;
    case TCloseAction::caMinimize:
        gtk_window_iconify(GTK_WINDOW(Native().Outer));
        return;
    default:
        // caFree as caHide: the program that made the form frees it.
        if (Modal && ModalResult == mrNone)
            ModalResult = mrCancel;
        // Ends a modal loop too, as its condition also tests visibility.
        Hide();
    }
}

void TForm::SetModalResult(TModalResult result) {
    // A result ends a modal form unless its close query keeps it open.
    if (Modal && result != mrNone && !CloseQuery())
        result = mrNone;
    // A refused result is stored as mrNone, so the modal loop goes on and the user can try again.
    ModalResult = result;
    Application.Wake();
}

TModalResult TForm::ShowModal() {
    CheckMainThread("TForm::ShowModal");
    if (Modal)
        throw EComponentError("TForm::ShowModal: the form is already modal");
    GtkWindow *w = GTK_WINDOW(Native().Outer);
    // Picked before Show, because afterwards this form may itself be the active one.
    TForm *parent = Owner ? Owner : Screen.GetActiveForm();
    if (parent && parent != this)
        gtk_window_set_transient_for(w, GTK_WINDOW(parent->Native().Outer));
    // A hint of the window behind would stay on top of it, its delay running on in the loop.
    HideHints();
    gtk_window_set_modal(w, TRUE);
    Modal = true;
    // Cleared before Show, so a result left from the last run does not end the loop, while one set
    // in OnShow still counts.
    ModalResult = mrNone;
    Show();
    Application.RunModalLoop([&] { return ModalResult != mrNone || !gtk_widget_get_visible(Native().Outer); });
    // Hidden without a result counts as cancelled, so the caller does not get mrNone.
    if (ModalResult == mrNone)
        ModalResult = mrCancel;
    Modal = false;
    gtk_window_set_modal(w, FALSE);
    // Needed when a result ended the loop with the window still up; otherwise it does nothing.
    Hide();
    // The form that was in front may have gone while this one was up.
    if (parent && std::ranges::find(Screen.GetForms(), parent) != Screen.GetForms().end())
        parent->BringToFront();
    return ModalResult;
}

void TForm::BringToFront() {
    gtk_window_present(GTK_WINDOW(Native().Outer));
}

bool TForm::Active() const {
    return gtk_window_is_active(GTK_WINDOW(Native().Outer));
}

void TForm::SetMenu(TMainMenu *menu) {
    // The old menu leaves the box before the new one enters. Passing null only removes it.
    if (Menu)
        Menu->DetachFromForm();
    Menu = menu;
    if (menu)
        menu->AttachToForm(*this, Box);
}

void TForm::AddActionList(TActionList *list) {
    // The list is not owned; its destructor takes it out of the forms again.
    ActionLists.push_back(list);
}
void TForm::RemoveActionList(TActionList *list) {
    std::erase(ActionLists, list);
}

// Offers the key to the preview handler, then the menu, then the action lists in the order they
// were added, and stops at the first that takes it.
bool TForm::FormKeyDown(uint16_t key, TShiftState shift) {
    if (KeyPreview && OnKeyDown) {
        OnKeyDown(key, shift);
        // The handler swallows a key by setting it to 0.
        if (key == 0)
            return true;
    }
    // Built after the preview, so a key the handler replaced is the one looked up.
    const TShortCut shortCut = ShortCut(key, shift);
    if (key == 0)
        return false;
    // A plain key belongs to a focused text field before any shortcut.
    if ((shortCut & (scCtrl | scAlt)) == 0) {
        GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(Native().Outer));
        if (focus && (GTK_IS_EDITABLE(focus) || GTK_IS_TEXT_VIEW(focus)))
            return false;
    }
    if (Menu && Menu->IsShortCut(shortCut))
        return true;
    for (TActionList *list : ActionLists)
        if (list->IsShortCut(shortCut))
            return true;
    return false;
}

// Enter presses the default button and Escape the cancel button. A missing, disabled or hidden
// button gives false, which leaves the key unhandled. Edits call this directly for Enter.
bool TForm::DialogKey(uint16_t key) {
    TButton *button = key == VK_RETURN ? DefaultButton : key == VK_ESCAPE ? CancelButton : nullptr;
    if (!button || !button->GetEnabled() || !button->IsShowing())
        return false;
    button->Click();
    return true;
}

} // namespace tvui
