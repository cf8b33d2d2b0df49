/*
 * Keeps a tree of menu items whose fields are the truth and whose GTK widgets are a copy of them.
 * Setters change a field and call Sync, which writes the state to the widget, or has Rebuild
 * replace it when the item needs another widget kind. Clicks from GTK and matched shortcuts meet
 * in Click. A main menu puts its root's children into a menu bar while attached to a form; a popup
 * menu shows its root's sub-menu on its own.
 */
#include "menus.h"

#include "actions.h"
#include "forms_native.h"
#include "image_list.h"
#include "screen.h"

#include "components/loop/application.h"
#include "components/loop/main_thread.h"

namespace tvui {

namespace {

void Activated(GtkMenuItem *, gpointer data) {
    auto *item = static_cast<TMenuItem *>(data);
    Application.Guard([&] { item->Click(); });
}

// A plain item needs a check widget only while it is checked, so SetChecked alone can change the
// kind of widget.
bool Checkable(bool radio, bool autoCheck, bool checked) {
    return radio || autoCheck || checked;
}

// The first child of a container, or the first one of a type.
GtkWidget *FindChild(GtkWidget *container, GType type) {
    GList *children = gtk_container_get_children(GTK_CONTAINER(container));
    GtkWidget *found = nullptr;
    for (GList *i = children; i && !found; i = i->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(i->data, type))
            found = GTK_WIDGET(i->data);
    // The list is ours to free, the widgets in it are not.
    g_list_free(children);
    return found;
}

// The item's caption: its child, or the label beside its picture.
GtkWidget *ItemLabel(GtkWidget *item) {
    GtkWidget *child = gtk_bin_get_child(GTK_BIN(item));
    return child && GTK_IS_BOX(child) ? FindChild(child, GTK_TYPE_ACCEL_LABEL) : child;
}

// Puts the picture of index before the item's caption. With a list, the place is kept even for
// an index without a picture, so that the captions of the list's items line up; without one the
// caption stands alone.
void SetItemPicture(GtkWidget *item, const TImageList *images, int index) {
    GtkWidget *child = gtk_bin_get_child(GTK_BIN(item));
    GtkWidget *label = ItemLabel(item);
    if (!label)
        return;
    const bool boxed = GTK_IS_BOX(child);
    // The item is rearranged only when it gains or loses its image list; otherwise the box or bare
    // label stays.
    if (boxed != (images != nullptr)) {
        // Removing the label drops its container's reference, which could be the last, so one is
        // held until it has its new place.
        g_object_ref(label);
        gtk_container_remove(GTK_CONTAINER(boxed ? child : item), label);
        if (boxed) {
            gtk_container_remove(GTK_CONTAINER(item), child);
            gtk_container_add(GTK_CONTAINER(item), label);
        } else {
            GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            gtk_box_pack_start(GTK_BOX(box), gtk_image_new(), FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
            gtk_widget_show_all(box);
            gtk_container_add(GTK_CONTAINER(item), box);
            child = box;
        }
        g_object_unref(label);
    }
    if (!images)
        return;
    GtkWidget *image = FindChild(child, GTK_TYPE_IMAGE);
    gtk_widget_set_size_request(image, images->GetWidth(), images->GetHeight());
    auto *pixbuf = static_cast<GdkPixbuf *>(images->NativeImage(index));
    if (!pixbuf)
        gtk_image_clear(GTK_IMAGE(image));
    else if (gtk_image_get_pixbuf(GTK_IMAGE(image)) != pixbuf)
        gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbuf);
}

} // namespace

TMenuItem::TMenuItem() = default;

// The children go first, while the menu holding their widgets still exists. Disconnecting before
// the destruction keeps GTK from calling back into a dying item.
TMenuItem::~TMenuItem() {
    Items.clear();
    if (Widget) {
        g_signal_handlers_disconnect_by_data(Widget, this);
        gtk_widget_destroy(GTK_WIDGET(Widget));
        g_object_unref(Widget);
    }
    if (Menu)
        g_object_unref(Menu);
}

TMenuItem &TMenuItem::Add(std::unique_ptr<TMenuItem> item) {
    item->Parent = this;
    Items.push_back(std::move(item));
    TMenuItem &added = *Items.back();
    // A main menu's root without a bar appends nothing here: AttachToForm collects the children
    // later. The other items put theirs into the sub-menu at once.
    if (!BarRoot)
        gtk_menu_shell_append(GTK_MENU_SHELL(SubMenu()), GTK_WIDGET(added.NativeItem()));
    else if (Bar)
        gtk_menu_shell_append(GTK_MENU_SHELL(Bar), GTK_WIDGET(added.NativeItem()));
    // With its first child an item that already has a widget must get its sub-menu attached, which
    // Sync does.
    if (Widget && Parent)
        Sync();
    return added;
}

TMenuItem &TMenuItem::Add(const std::string &caption, std::function<void()> onClick) {
    auto item = std::make_unique<TMenuItem>();
    item->SetCaption(caption);
    item->OnClick = std::move(onClick);
    return Add(std::move(item));
}

void *TMenuItem::SubMenu() {
    // A new menu's reference is floating; sinking it makes this item an owner, and the destructor
    // gives that reference back.
    if (!Menu)
        Menu = g_object_ref_sink(gtk_menu_new());
    return Menu;
}

void *TMenuItem::NativeItem() {
    if (!Widget)
        Rebuild();
    return Widget;
}

// Makes the widget of the item's kind again (plain, check or separator) in the same place.
void TMenuItem::Rebuild() {
    GtkWidget *old = static_cast<GtkWidget *>(Widget);
    GtkWidget *w;
    if (Caption == "-")
        w = gtk_separator_menu_item_new();
    else if (Checkable(Radio, AutoCheck, Checked))
        w = gtk_check_menu_item_new_with_mnemonic("");
    else
        w = gtk_menu_item_new_with_mnemonic("");
    Widget = g_object_ref_sink(w);
    g_signal_connect(w, "activate", G_CALLBACK(Activated), this);
    if (old) {
        GtkWidget *shell = gtk_widget_get_parent(old);
        if (shell) {
            // The new widget goes in at the old one's index: with the old at 2 it takes 2, the old
            // moves to 3 and is then destroyed, so the order is kept.
            GList *children = gtk_container_get_children(GTK_CONTAINER(shell));
            const int position = g_list_index(children, old);
            g_list_free(children);
            gtk_menu_shell_insert(GTK_MENU_SHELL(shell), w, position);
        }
        g_signal_handlers_disconnect_by_data(old, this);
        gtk_widget_destroy(old);
        g_object_unref(old);
    }
    Sync();
}

void TMenuItem::Sync() {
    GtkWidget *w = static_cast<GtkWidget *>(Widget);
    if (!w)
        return;
    const bool wantCheck = Caption != "-" && Checkable(Radio, AutoCheck, Checked);
    // Rebuild ends by calling Sync again. That second run finds the kinds matching and gets past
    // this test, so the two do not call each other without end.
    if ((Caption == "-") != GTK_IS_SEPARATOR_MENU_ITEM(w) ||
        (wantCheck != static_cast<bool>(GTK_IS_CHECK_MENU_ITEM(w)))) {
        Rebuild();
        return;
    }
    gtk_widget_set_visible(w, Visible);
    gtk_widget_set_sensitive(w, Enabled);
    gtk_widget_set_tooltip_text(w, Hint.empty() ? nullptr : Hint.c_str());
    if (Caption == "-")
        return;
    SetItemPicture(w, Images, ImageIndex);
    GtkWidget *label = ItemLabel(w);
    if (GTK_IS_ACCEL_LABEL(label)) {
        gtk_label_set_text_with_mnemonic(GTK_LABEL(label), MnemonicLabel(Caption).c_str());
        if (Default) {
            PangoAttrList *bold = pango_attr_list_new();
            pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
            gtk_label_set_attributes(GTK_LABEL(label), bold);
            pango_attr_list_unref(bold);
        } else {
            gtk_label_set_attributes(GTK_LABEL(label), nullptr);
        }
        // This only displays the shortcut beside the caption; IsShortCut is what runs it. The low
        // 16 bits are the key.
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), KeyvalFromVk(static_cast<uint16_t>(Short & 0xFFFF)),
                                  ModifiersFromShortCut(Short));
    }
    if (GTK_IS_CHECK_MENU_ITEM(w)) {
        // Setting a check item's state makes GTK emit "activate", which arrives in Click. The flag
        // makes Click return, so a change by program does not run the action or OnClick.
        Syncing = true;
        gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(w), Radio);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), Checked);
        Syncing = false;
    }
    if (!Items.empty())
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), GTK_WIDGET(SubMenu()));
}

void TMenuItem::SetCaption(const std::string &caption) {
    Caption = caption;
    Sync();
}
void TMenuItem::SetShortCut(TShortCut shortCut) {
    Short = shortCut;
    Sync();
}
void TMenuItem::SetEnabled(bool enabled) {
    Enabled = enabled;
    Sync();
}
void TMenuItem::SetVisible(bool visible) {
    Visible = visible;
    Sync();
}
void TMenuItem::SetDefault(bool isDefault) {
    Default = isDefault;
    Sync();
}
// The list is borrowed and read again at each Sync, so it must live as long as it is set here.
void TMenuItem::SetImage(TImageList *images, int index) {
    Images = images;
    ImageIndex = index;
    Sync();
}
void TMenuItem::SetRadioItem(bool radio) {
    Radio = radio;
    Sync();
}

// Checking a radio item first clears the checked radio siblings of its GroupIndex, each synced
// directly. Unchecking leaves the siblings alone, so a group can end up with none checked.
void TMenuItem::SetChecked(bool checked) {
    Checked = checked;
    if (checked && Radio && Parent)
        for (auto &sibling : Parent->Items)
            if (sibling.get() != this && sibling->Radio && sibling->GroupIndex == GroupIndex && sibling->Checked) {
                sibling->Checked = false;
                sibling->Sync();
            }
    Sync();
}

void TMenuItem::Click() {
    if (Syncing)
        return;
    // The check mark changes before the action or OnClick runs, so a handler reads the new state.
    // A radio item goes to true even if already checked: a second click does not clear it.
    if (AutoCheck)
        SetChecked(Radio ? true : !Checked);
    else
        Sync(); // the toolkit toggled a check item by itself: show ours again
    if (!ExecuteAction() && OnClick)
        OnClick();
}

// Searches depth first and stops at the first match. A hidden or disabled item is skipped with
// everything below it. Shortcut 0 means none and matches nothing. The item's own shortcut is not
// tested, only those below it.
bool TMenuItem::IsShortCut(TShortCut shortCut) {
    for (auto &item : Items) {
        if (!item->Visible || !item->Enabled)
            continue;
        if (item->Short == shortCut && shortCut != 0) {
            item->Click();
            return true;
        }
        if (item->IsShortCut(shortCut))
            return true;
    }
    return false;
}

// GetTexts hands out pointers to the caption and hint; after writing through them, this call
// brings the widget up to date.
void TMenuItem::TextsChanged() {
    Sync();
}

// Needs a bound action. The fields are filled directly and synced once, instead of once per
// setter.
void TMenuItem::ActionChanged() {
    TAction *a = GetAction();
    Caption = a->GetCaption();
    Hint = a->GetHint();
    Short = a->GetShortCut();
    Enabled = a->GetEnabled();
    Visible = a->GetVisible();
    Checked = a->GetChecked();
    Images = a->GetList() ? a->GetList()->Images : nullptr;
    ImageIndex = a->GetImageIndex();
    Sync();
}

TMainMenu::TMainMenu() {
    Items.BarRoot = true;
}

// Runs before the member Items is destroyed, so the form lets go of the menu while its items still
// exist.
TMainMenu::~TMainMenu() {
    if (Form)
        Form->SetMenu(nullptr);
}

void TMainMenu::AttachToForm(TForm &form, void *box) {
    // A widget can have one parent only, so the items must leave an earlier bar first.
    DetachFromForm();
    Form = &form;
    GtkWidget *bar = gtk_menu_bar_new();
    Items.Bar = g_object_ref_sink(bar);
    for (auto &item : Items.GetItems())
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), GTK_WIDGET(item->NativeItem()));
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
}

// May be called without a bar, as AttachToForm does the first time; it then only forgets the form.
void TMainMenu::DetachFromForm() {
    Form = nullptr;
    if (!Items.Bar)
        return;
    GtkWidget *bar = GTK_WIDGET(Items.Bar);
    // The items stay with their TMenuItem: take them out before the bar goes.
    for (auto &item : Items.GetItems())
        gtk_container_remove(GTK_CONTAINER(bar), GTK_WIDGET(item->NativeItem()));
    if (GtkWidget *parent = gtk_widget_get_parent(bar))
        gtk_container_remove(GTK_CONTAINER(parent), bar);
    g_object_unref(bar);
    Items.Bar = nullptr;
}

namespace {
void MenuHidden(GtkWidget *, gpointer data) {
    auto *menu = static_cast<TPopupMenu *>(data);
    if (menu->OnClose)
        Application.Guard(menu->OnClose);
}

// Finds the menu as the parent of the first item's widget, so an empty root has none to show.
GtkWidget *PopupWidget(TMenuItem &root) {
    // The root's sub-menu holds the items; a popup shows it on its own.
    if (root.GetItems().empty())
        return nullptr;
    GtkWidget *child = GTK_WIDGET(root.GetItems().front()->NativeItem());
    return gtk_widget_get_parent(child);
}
} // namespace

void TPopupMenu::Popup(int32_t x, int32_t y) {
    CheckMainThread("TPopupMenu::Popup");
    // An empty menu returns before OnPopup, so that handler can change the items but not supply
    // the first one.
    GtkWidget *menu = PopupWidget(Items);
    if (!menu)
        return;
    if (OnPopup)
        OnPopup();
    // The menu widget is reused, so the handler is connected once; a second connection would run
    // OnClose twice per closing.
    if (!g_signal_handler_find(menu, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this))
        g_signal_connect(menu, "hide", G_CALLBACK(MenuHidden), this);
    TForm *form = Screen.GetActiveForm();
    GdkWindow *window = form ? gtk_widget_get_window(form->Native().Outer) : nullptr;
    if (window && x != -1 && y != -1) {
        // The rectangle is relative to the form's window: with its origin at 100,50 the screen
        // point 130,90 becomes 30,40. The root window below needs no such shift.
        int ox = 0, oy = 0;
        gdk_window_get_origin(window, &ox, &oy);
        GdkRectangle at{x - ox, y - oy, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu), window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else if (window) {
        gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
    } else {
        // No window of ours is showing (the tray's menu while the program lives hidden): the
        // menu opens at the point, or the pointer, on the screen itself.
        GdkWindow *root = gdk_get_default_root_window();
        if (x == -1 && y == -1) {
            GdkSeat *seat = gdk_display_get_default_seat(gdk_window_get_display(root));
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        }
        GdkRectangle at{x, y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    }
}

// Hiding the menu this way also reaches MenuHidden, so OnClose runs as when the user closes it.
void TPopupMenu::Close() {
    if (GtkWidget *menu = PopupWidget(Items))
        gtk_menu_popdown(GTK_MENU(menu));
}

bool TPopupMenu::Showing() const {
    // The cast is needed because NativeItem may create the widget on first use.
    GtkWidget *menu = PopupWidget(const_cast<TMenuItem &>(Items));
    return menu && gtk_widget_get_mapped(menu);
}

} // namespace tvui
