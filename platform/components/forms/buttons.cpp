// Buttons, speed buttons, check boxes and radio buttons, and their binding to actions.
#include "actions.h"
#include "forms_native.h"
#include "image_list.h"
#include "std_controls.h"

#include "components/loop/application.h"

namespace tvui {

// Unbinding here keeps the action from calling back into a destroyed client.
TActionClient::~TActionClient() {
    SetAction(nullptr);
}

// Leaves the old action before joining the new one, then takes over the new state at once. Passing
// null only unbinds: the control keeps the caption and state it last received.
void TActionClient::SetAction(TAction *action) {
    if (Action)
        Action->RemoveClient(this);
    Action = action;
    if (Action) {
        // The second callback runs from the action's destructor. Clearing the pointer there keeps
        // a later SetAction or ExecuteAction from touching a destroyed action.
        Action->AddClient(
            this, [this] { ActionChanged(); }, [this] { Action = nullptr; });
        ActionChanged();
    }
}

// False both without an action and when the action did not run, so the caller can fall back to its
// own click.
bool TActionClient::ExecuteAction() {
    return Action && Action->Execute();
}

namespace {

void Clicked(GtkButton *, gpointer data) {
    Application.Guard([&] { static_cast<TButton *>(data)->Click(); });
}

// GTK emits this signal for changes made by code as well, so SetChecked also ends up here when the
// state really changes.
void Toggled(GtkToggleButton *button, gpointer data) {
    auto *box = static_cast<TCheckBox *>(data);
    // A radio button going off is not a change of its own: the one going on tells.
    if (GTK_IS_RADIO_BUTTON(button) && !gtk_toggle_button_get_active(button))
        return;
    Application.Guard([&] {
        if (box->OnChange)
            box->OnChange();
        if (box->OnClick)
            box->OnClick();
    });
}

} // namespace

TButton::TButton() {
    GtkWidget *button = gtk_button_new_with_mnemonic("");
    g_signal_connect(button, "clicked", G_CALLBACK(Clicked), this);
    AttachWidget(button);
    TControl::SetBounds(0, 0, 75, 25);
}

void TButton::SetCaption(const std::string &caption) {
    TControl::SetCaption(caption);
    // The mnemonic mark is translated for GTK: "&Open" becomes "_Open", and use-underline makes
    // GTK read the underscore as the access key.
    gtk_button_set_label(GTK_BUTTON(Native().Outer), MnemonicLabel(caption).c_str());
    gtk_button_set_use_underline(GTK_BUTTON(Native().Outer), TRUE);
}

// Climbs the parents to the nearest form. Null while the button is not yet inside one; SetDefault
// and SetCancel then change only the button itself.
TForm *TButton::FormOf() const {
    for (TWinControl *p = GetParent(); p; p = p->GetParent())
        if (auto *form = dynamic_cast<TForm *>(p))
            return form;
    return nullptr;
}

void TButton::SetDefault(bool isDefault) {
    Default = isDefault;
    // Turning the flag off clears the form's pointer only when it points here, so another button's
    // role is kept.
    if (TForm *form = FormOf())
        form->DefaultButton = isDefault ? this : (form->DefaultButton == this ? nullptr : form->DefaultButton);
    gtk_widget_set_can_default(Native().Outer, isDefault);
    if (isDefault)
        gtk_style_context_add_class(gtk_widget_get_style_context(Native().Outer), "default");
    else
        gtk_style_context_remove_class(gtk_widget_get_style_context(Native().Outer), "default");
}

void TButton::SetCancel(bool isCancel) {
    Cancel = isCancel;
    if (TForm *form = FormOf())
        form->CancelButton = isCancel ? this : (form->CancelButton == this ? nullptr : form->CancelButton);
}

// A bound action that runs replaces the button's own click; otherwise the base click is used.
void TButton::Click() {
    if (!ExecuteAction())
        TControl::Click();
    // Comes after the click handlers, so they have done their work before the modal form is asked
    // to end. The form may still refuse through its close query.
    if (ModalResult != mrNone)
        if (TForm *form = FormOf())
            form->SetModalResult(ModalResult);
}

// Needs a bound action. Both callers, SetAction and the change callback, run only while there is
// one.
void TButton::ActionChanged() {
    TAction *a = GetAction();
    SetCaption(a->GetCaption());
    SetHint(a->GetHint());
    SetEnabled(a->GetEnabled());
    SetVisible(a->GetVisible());
}

TSpeedButton::TSpeedButton() {
    gtk_button_set_relief(GTK_BUTTON(Native().Outer), GTK_RELIEF_NONE);
    // Without focus of its own, a click leaves the keyboard focus where it was, for instance in an
    // edit.
    gtk_widget_set_can_focus(Native().Outer, FALSE);
    TControl::SetBounds(0, 0, 23, 22);
}

void TSpeedButton::SetImage(TImageList *images, int index) {
    GdkPixbuf *pixbuf = images ? static_cast<GdkPixbuf *>(images->NativeImage(index)) : nullptr;
    // The new image widget takes its own reference to the pixbuf. Without a pixbuf, null removes
    // the old image.
    gtk_button_set_image(GTK_BUTTON(Native().Outer), pixbuf ? gtk_image_new_from_pixbuf(pixbuf) : nullptr);
    // GTK may hide button images by a desktop setting; this overrides it for buttons that have
    // one.
    gtk_button_set_always_show_image(GTK_BUTTON(Native().Outer), pixbuf != nullptr);
}

TCheckBox::TCheckBox() : TCheckBox(gtk_check_button_new_with_mnemonic("")) {}

// Shared by check boxes and radio buttons: each passes in its own kind of toggle widget, and the
// wiring stays the same.
TCheckBox::TCheckBox(void *button) {
    g_signal_connect(button, "toggled", G_CALLBACK(Toggled), this);
    AttachWidget(button);
    TControl::SetBounds(0, 0, 97, 19);
}

void TCheckBox::SetCaption(const std::string &caption) {
    TControl::SetCaption(caption);
    gtk_button_set_label(GTK_BUTTON(Native().Outer), MnemonicLabel(caption).c_str());
    gtk_button_set_use_underline(GTK_BUTTON(Native().Outer), TRUE);
}

bool TCheckBox::GetChecked() const {
    // The widget holds the only copy of the state, so user clicks and SetChecked cannot drift
    // apart.
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Native().Outer));
}

void TCheckBox::SetChecked(bool checked) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Native().Outer), checked);
}

void TCheckBox::ActionChanged() {
    TAction *a = GetAction();
    SetCaption(a->GetCaption());
    SetEnabled(a->GetEnabled());
    // When this flips the box, Toggled runs, so OnChange and OnClick fire for changes that come
    // from the action.
    SetChecked(a->GetChecked());
}

// Starts in a group of its own; ParentChanged joins it to its siblings later.
TRadioButton::TRadioButton() : TCheckBox(gtk_radio_button_new_with_mnemonic(nullptr, "")) {}

void TRadioButton::ParentChanged() {
    if (!GetParent())
        return;
    for (TControl *c : GetParent()->GetControls())
        if (c != this && dynamic_cast<TRadioButton *>(c)) {
            // Joining one sibling is enough, since GTK shares the group among its members: a third
            // button that joins the first is grouped with the second too.
            gtk_radio_button_join_group(GTK_RADIO_BUTTON(Native().Outer), GTK_RADIO_BUTTON(c->Native().Outer));
            return;
        }
}

} // namespace tvui
