// Edits: the plain, labelled and spin edits and the memo.
#include "forms_native.h"
#include "std_controls.h"

#include "components/loop/application.h"

#include <sstream>

namespace tvui {

namespace {

// The sender is untyped because entries, spin buttons and text buffers all connect here. The data
// pointer must have been passed as exactly a T pointer, as the cast from void cannot adjust it.
template <typename T> void Changed(gpointer, gpointer data) {
    auto *control = static_cast<T *>(data);
    if (control->OnChange)
        Application.Guard(control->OnChange);
}

// Enter in an edit presses the form's default button, as the dialog manager does.
void Activated(GtkEntry *, gpointer data) {
    // The entry consumes Enter itself, so the form's late key handler does not see it; this passes
    // the key on.
    auto *edit = static_cast<TControl *>(data);
    for (TWinControl *p = edit->GetParent(); p; p = p->GetParent())
        if (auto *form = dynamic_cast<TForm *>(p)) {
            Application.Guard([&] { form->DialogKey(VK_RETURN); });
            return;
        }
}

// Goes through Events, not Outer: in the composite edits Outer is a box.
GtkEntry *EntryOf(const TControl &c) {
    return GTK_ENTRY(c.Native().Events);
}

} // namespace

TEdit::TEdit() : TEdit(gtk_entry_new()) {}

// Takes either a bare entry or a box with an entry as a direct child, which lets derived edits add
// widgets and reuse all the wiring.
TEdit::TEdit(void *widget) {
    GtkWidget *outer = static_cast<GtkWidget *>(widget);
    GtkWidget *entry = GTK_IS_ENTRY(outer) ? outer : nullptr;
    if (!entry) {
        // A box holding the entry among other widgets: the entry is its last child.
        GList *children = gtk_container_get_children(GTK_CONTAINER(outer));
        // Looks at the type and not the position, so the entry is also found when a button follows
        // it.
        for (GList *c = children; c; c = c->next)
            if (GTK_IS_ENTRY(c->data))
                entry = GTK_WIDGET(c->data);
        g_list_free(children);
    }
    g_signal_connect(entry, "changed", G_CALLBACK(Changed<TEdit>), this);
    g_signal_connect(entry, "activate", G_CALLBACK(Activated), this);
    // The outer widget is what gets placed; the entry is what the text methods work on.
    AttachWidget(outer, entry);
    TControl::SetBounds(0, 0, 80, 23);
}

std::string TEdit::GetText() const {
    return gtk_entry_get_text(EntryOf(*this));
}
void TEdit::SetText(const std::string &text) {
    // A different text makes GTK emit changed, so OnChange also hears writes from code.
    gtk_entry_set_text(EntryOf(*this), text.c_str());
}

void TEdit::SetPasswordChar(char c) {
    gtk_entry_set_visibility(EntryOf(*this), c == 0);
    // The step through unsigned char keeps values above 127 positive: a signed -96 becomes 160 and
    // not a huge code point.
    if (c != 0)
        gtk_entry_set_invisible_char(EntryOf(*this), static_cast<gunichar>(static_cast<unsigned char>(c)));
}

void TEdit::SetTextHint(const std::string &hint) {
    // Kept so that TextsChanged can apply it again.
    TextHint = hint;
    gtk_entry_set_placeholder_text(EntryOf(*this), hint.empty() ? nullptr : hint.c_str());
}

void TEdit::TextsChanged() {
    TControl::TextsChanged();
    // Passes the field to its own setter; the self-assignment is harmless, and the placeholder is
    // refreshed.
    SetTextHint(TextHint);
}

void TEdit::SetMaxLength(int length) {
    // GTK reads 0 as no limit, so negative lengths also mean unlimited.
    gtk_entry_set_max_length(EntryOf(*this), std::max(length, 0));
}
void TEdit::SetReadOnly(bool readOnly) {
    gtk_editable_set_editable(GTK_EDITABLE(EntryOf(*this)), !readOnly);
}

bool TEdit::HasSelection() const {
    // GTK accepts null for the bounds and returns true only for a selection that is not empty.
    return gtk_editable_get_selection_bounds(GTK_EDITABLE(EntryOf(*this)), nullptr, nullptr);
}

namespace {
// The order matters: SetCaption expects the label as the first child.
GtkWidget *LabelledEntry() {
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    GtkWidget *label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget *entry = gtk_entry_new();
    // The label's access key moves the focus to the entry.
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), entry, TRUE, TRUE, 0);
    return box;
}
} // namespace

TLabeledEdit::TLabeledEdit() : TEdit(LabelledEntry()) {
    // Replaces the height of 23 set by the base constructor, to make room for the label.
    TControl::SetBounds(0, 0, 80, 41);
}

void TLabeledEdit::SetCaption(const std::string &caption) {
    TControl::SetCaption(caption);
    GList *children = gtk_container_get_children(GTK_CONTAINER(Native().Outer));
    gtk_label_set_text_with_mnemonic(GTK_LABEL(children->data), MnemonicLabel(caption).c_str());
    g_list_free(children);
}

TSpinEdit::TSpinEdit() {
    // Starts with 0 to 100 in steps of 1 until SetRange and SetIncrement say otherwise.
    GtkWidget *spin = gtk_spin_button_new_with_range(0, 100, 1);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
    g_signal_connect(spin, "value-changed", G_CALLBACK(Changed<TSpinEdit>), this);
    AttachWidget(spin);
    TControl::SetBounds(0, 0, 80, 23);
}

void TSpinEdit::SetRange(int minValue, int maxValue) {
    // A maximum below the minimum is raised to it: (5, 3) gives 5 to 5. GTK moves the current
    // value into the new range, which can fire OnChange.
    gtk_spin_button_set_range(GTK_SPIN_BUTTON(Native().Outer), minValue, std::max(minValue, maxValue));
}
void TSpinEdit::SetIncrement(int step) {
    // The second step is the page step: 5 gives 50 for Page Up and Page Down.
    gtk_spin_button_set_increments(GTK_SPIN_BUTTON(Native().Outer), step, step * 10);
}
int TSpinEdit::GetValue() const {
    return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(Native().Outer));
}
void TSpinEdit::SetValue(int value) {
    // GTK clamps to the range, so set the range first: with 0 to 100, 150 becomes 100.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(Native().Outer), value);
}

namespace {
GtkTextBuffer *BufferOf(const TControl &c) {
    return gtk_text_view_get_buffer(GTK_TEXT_VIEW(c.Native().Events));
}
} // namespace

TMemo::TMemo() {
    GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    GtkWidget *view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_NONE);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    // The changed signal belongs to the buffer, not the view, so the handler is tied to this
    // buffer.
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(Changed<TMemo>), this);
    AttachWidget(scrolled, view);
    TControl::SetBounds(0, 0, 150, 90);
}

std::string TMemo::GetText() const {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(BufferOf(*this), &start, &end);
    // FALSE leaves out text that is marked invisible. The copy is ours to free.
    gchar *text = gtk_text_buffer_get_text(BufferOf(*this), &start, &end, FALSE);
    std::string result = text;
    g_free(text);
    return result;
}

void TMemo::SetText(const std::string &text) {
    // The length is passed in bytes; GTK expects valid UTF-8.
    gtk_text_buffer_set_text(BufferOf(*this), text.data(), static_cast<gint>(text.size()));
}

std::vector<std::string> TMemo::GetLines() const {
    std::vector<std::string> lines;
    std::istringstream in(GetText());
    // A final newline ends the last line and does not start another: "a\nb\n" gives two lines, and
    // empty text gives none.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void TMemo::SetLines(const std::vector<std::string> &lines) {
    std::string text;
    // Newlines go between lines, not after the last: "a" and "b" give "a\nb".
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    SetText(text);
}

void TMemo::SetWordWrap(bool wrap) {
    // Breaks between words, and inside a word only when it does not fit on a line.
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(Native().Events), wrap ? GTK_WRAP_WORD_CHAR : GTK_WRAP_NONE);
}
void TMemo::SetReadOnly(bool readOnly) {
    gtk_text_view_set_editable(GTK_TEXT_VIEW(Native().Events), !readOnly);
}

} // namespace tvui
