/*
 * Wraps a GTK combo box, with or without an entry. Items mirrors the widget's rows: AddItem and
 * Clear change both, so an index means the same row in each. The selection and the typed text live
 * in the widget, and its changed signal drives the handlers.
 */
#include "forms_native.h"
#include "std_controls.h"

#include "components/loop/application.h"

namespace tvui {

namespace {
void ComboChanged(GtkComboBox *, gpointer data) {
    auto *combo = static_cast<TComboBox *>(data);
    Application.Guard([&] {
        if (combo->OnChange)
            combo->OnChange();
        // Typing in the entry also emits changed, but with no active row (-1), so OnSelect is left
        // out then.
        if (combo->OnSelect && combo->GetItemIndex() >= 0)
            combo->OnSelect();
    });
}
GtkComboBoxText *ComboOf(const TControl &c) {
    return GTK_COMBO_BOX_TEXT(c.Native().Outer);
}
} // namespace

TComboBox::TComboBox(TComboBoxStyle style) : Style(style) {
    GtkWidget *combo =
        style == TComboBoxStyle::csDropDown ? gtk_combo_box_text_new_with_entry() : gtk_combo_box_text_new();
    g_signal_connect(combo, "changed", G_CALLBACK(ComboChanged), this);
    // With an entry, the inner entry becomes Events, and SetText relies on that.
    AttachWidget(combo, style == TComboBoxStyle::csDropDown ? gtk_bin_get_child(GTK_BIN(combo)) : nullptr);
    TControl::SetBounds(0, 0, 100, 23);
}

void TComboBox::AddItem(const std::string &text, intptr_t data) {
    Items.push_back({text, data});
    gtk_combo_box_text_append_text(ComboOf(*this), text.c_str());
}

void TComboBox::Clear() {
    Items.clear();
    gtk_combo_box_text_remove_all(ComboOf(*this));
}

int TComboBox::GetItemIndex() const {
    return gtk_combo_box_get_active(GTK_COMBO_BOX(Native().Outer));
}

void TComboBox::SetItemIndex(int index) {
    // Indexes outside the rows clear the selection: with 3 items, 3 becomes -1.
    gtk_combo_box_set_active(GTK_COMBO_BOX(Native().Outer),
                             index >= 0 && index < static_cast<int>(Items.size()) ? index : -1);
}

std::string TComboBox::GetText() const {
    gchar *text = gtk_combo_box_text_get_active_text(ComboOf(*this));
    // GTK returns null when nothing is selected; that reads as empty text.
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

void TComboBox::SetText(const std::string &text) {
    if (Style == TComboBoxStyle::csDropDown) {
        gtk_entry_set_text(GTK_ENTRY(Native().Events), text.c_str());
        return;
    }
    // A fixed list can only select: the first item with equal text wins, and no match clears the
    // selection.
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i].Text == text) {
            SetItemIndex(static_cast<int>(i));
            return;
        }
    SetItemIndex(-1);
}

} // namespace tvui
