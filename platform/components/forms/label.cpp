#include "forms_native.h"
#include "std_controls.h"

namespace tvui {

TLabel::TLabel() {
    GtkWidget *label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_yalign(GTK_LABEL(label), 0);
    AttachWidget(label);
    AutoSize = true;
    TControl::SetBounds(0, 0, 65, 15);
}

void TLabel::SetCaption(const std::string &caption) {
    TControl::SetCaption(caption);
    gtk_label_set_text_with_mnemonic(GTK_LABEL(Native().Outer), MnemonicLabel(caption).c_str());
}

void TLabel::SetBold(bool bold) {
    PangoAttrList *attributes = pango_attr_list_new();
    if (bold)
        pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(Native().Outer), attributes);
    pango_attr_list_unref(attributes);
}

void TLabel::SetWordWrap(bool wrap) {
    GtkLabel *label = GTK_LABEL(Native().Outer);
    gtk_label_set_line_wrap(label, wrap);
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    // A wrapping label keeps its design width and grows in height only.
    gtk_label_set_max_width_chars(label, wrap ? 1 : -1);
    AutoSize = !wrap;
}

void TLabel::SetAlignment(TAlignment alignment) {
    GtkLabel *label = GTK_LABEL(Native().Outer);
    float x = alignment == TAlignment::taRightJustify ? 1.0f : alignment == TAlignment::taCenter ? 0.5f : 0.0f;
    gtk_label_set_xalign(label, x);
    gtk_label_set_justify(label, alignment == TAlignment::taRightJustify ? GTK_JUSTIFY_RIGHT
                                 : alignment == TAlignment::taCenter     ? GTK_JUSTIFY_CENTER
                                                                         : GTK_JUSTIFY_LEFT);
}

void TLabel::SetFocusControl(TControl *control) {
    gtk_label_set_mnemonic_widget(GTK_LABEL(Native().Outer), control ? control->Native().Events : nullptr);
}

} // namespace tvui
