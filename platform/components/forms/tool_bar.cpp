/*
 * Keeps a GtkToolbar in step with the bar's child controls and ties each button to an action.
 * Images flow from the bar: a change of list, of parent or of index ends in UpdateImage, which
 * looks the picture up through the button's parent. A GTK click passes through ToolClicked to
 * Click, which runs the action or the plain handler, while changes of the action come back through
 * ActionChanged.
 */
#include "tool_bar.h"

#include "actions.h"
#include "forms_native.h"
#include "image_list.h"

#include "components/loop/application.h"

namespace tvui {

TToolBar::TToolBar() {
    GtkWidget *bar = gtk_toolbar_new();
    gtk_toolbar_set_style(GTK_TOOLBAR(bar), GTK_TOOLBAR_ICONS);
    AttachWidget(bar);
    Align = TAlign::alTop;
    AutoSize = true;
}

TToolBar::~TToolBar() {
    // The link's callback captures this, so it must not outlive the bar.
    if (Images)
        Images->RemoveChangeLink(this);
    // The buttons outlive the bar's widget: take them out first.
    GList *items = gtk_container_get_children(GTK_CONTAINER(Native().Outer));
    for (GList *i = items; i; i = i->next)
        gtk_container_remove(GTK_CONTAINER(Native().Outer), GTK_WIDGET(i->data));
    g_list_free(items);
}

// The list is not owned. The old link goes before the pointer is replaced, and the refresh also
// runs for null, which clears the buttons' icons.
void TToolBar::SetImages(TImageList *images) {
    if (Images)
        Images->RemoveChangeLink(this);
    Images = images;
    auto refresh = [this] {
        for (TControl *c : GetControls())
            if (auto *b = dynamic_cast<TToolButton *>(c))
                b->UpdateImage();
    };
    if (Images)
        Images->AddChangeLink(this, refresh);
    refresh();
}

void TToolBar::SetShowCaptions(bool show) {
    gtk_toolbar_set_style(GTK_TOOLBAR(Native().Outer), show ? GTK_TOOLBAR_BOTH_HORIZ : GTK_TOOLBAR_ICONS);
}

// The buttons are the toolbar's items in the order of the children.
void TToolBar::ControlsChanged() {
    GtkToolbar *bar = GTK_TOOLBAR(Native().Outer);
    // The returned list is a copy, so items can be removed while walking it; only the list itself
    // is freed afterwards.
    GList *items = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList *i = items; i; i = i->next) {
        TControl *c = ControlOfWidget(GTK_WIDGET(i->data));
        if (!c || c->GetParent() != this)
            gtk_container_remove(GTK_CONTAINER(bar), GTK_WIDGET(i->data));
    }
    g_list_free(items);
    int position = 0;
    for (TControl *c : GetControls()) {
        GtkWidget *w = c->Native().Outer;
        if (GTK_IS_TOOL_ITEM(w) && gtk_widget_get_parent(w) != GTK_WIDGET(bar))
            gtk_toolbar_insert(bar, GTK_TOOL_ITEM(w), position);
        ++position;
        // A button given its index before it had a bar found no image list then; now that it has a
        // parent, its picture can appear.
        if (auto *b = dynamic_cast<TToolButton *>(c))
            b->UpdateImage();
    }
}

namespace {
void ToolClicked(GtkToolButton *, gpointer data) {
    Application.Guard([&] { static_cast<TToolButton *>(data)->Click(); });
}
} // namespace

TToolButton::TToolButton(TToolButtonStyle style) : Style(style) {
    GtkToolItem *item = style == TToolButtonStyle::tbsSeparator ? gtk_separator_tool_item_new()
                        : style == TToolButtonStyle::tbsCheck   ? gtk_toggle_tool_button_new()
                                                                : gtk_tool_button_new(nullptr, nullptr);
    // A toggle item is a tool button too and gets the handler; a separator is not, and the later
    // type checks skip it for the same reason.
    if (GTK_IS_TOOL_BUTTON(item))
        g_signal_connect(item, "clicked", G_CALLBACK(ToolClicked), this);
    AttachWidget(item);
}

void TToolButton::SetCaption(const std::string &caption) {
    TControl::SetCaption(caption);
    if (GTK_IS_TOOL_BUTTON(Native().Outer)) {
        gtk_tool_button_set_label(GTK_TOOL_BUTTON(Native().Outer), MnemonicLabel(caption).c_str());
        gtk_tool_button_set_use_underline(GTK_TOOL_BUTTON(Native().Outer), TRUE);
    }
}

void TToolButton::SetImageIndex(int index) {
    ImageIndex = index;
    UpdateImage();
}

void TToolButton::UpdateImage() {
    if (!GTK_IS_TOOL_BUTTON(Native().Outer))
        return;
    auto *bar = dynamic_cast<TToolBar *>(GetParent());
    TImageList *images = bar ? bar->GetImages() : nullptr;
    auto *pixbuf = images ? static_cast<GdkPixbuf *>(images->NativeImage(ImageIndex)) : nullptr;
    GtkWidget *image = pixbuf ? gtk_image_new_from_pixbuf(pixbuf) : nullptr;
    // New GTK widgets start hidden, so without this the icon would not show. Passing null below
    // removes the former icon.
    if (image)
        gtk_widget_show(image);
    gtk_tool_button_set_icon_widget(GTK_TOOL_BUTTON(Native().Outer), image);
}

bool TToolButton::GetDown() const {
    return GTK_IS_TOGGLE_TOOL_BUTTON(Native().Outer) &&
           gtk_toggle_tool_button_get_active(GTK_TOGGLE_TOOL_BUTTON(Native().Outer));
}

void TToolButton::SetDown(bool down) {
    if (!GTK_IS_TOGGLE_TOOL_BUTTON(Native().Outer))
        return;
    // Setting the state can emit clicked at once, which comes back into Click. The flag stops it
    // there; otherwise merely showing a checked state would execute the action.
    Syncing = true;
    gtk_toggle_tool_button_set_active(GTK_TOGGLE_TOOL_BUTTON(Native().Outer), down);
    Syncing = false;
}

void TToolButton::Click() {
    if (Syncing)
        return;
    if (!ExecuteAction())
        TControl::Click();
    // GTK has already flipped a check button by now, but the action's state decides: if the action
    // stays unchecked, the button is set back up.
    if (GetAction())
        SetDown(GetAction()->GetChecked());
}

void TToolButton::ActionChanged() {
    TAction *a = GetAction();
    SetCaption(a->GetCaption());
    SetHint(a->GetHint());
    SetShowHint(true);
    SetEnabled(a->GetEnabled());
    SetVisible(a->GetVisible());
    SetDown(a->GetChecked());
    // An action without an image, its index below 0, leaves the button's own image in place.
    if (a->GetImageIndex() >= 0)
        SetImageIndex(a->GetImageIndex());
}

} // namespace tvui
