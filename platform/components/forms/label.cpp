/*
 * Drives a GtkLabel: captions, alignment and wrapping go straight to the widget, while weight and
 * colour are kept in fields and combined by ApplyAttributes. That method builds the whole
 * attribute list anew, so SetBold and SetFontColor cannot undo each other. A theme change runs it
 * again through StyleUpdated.
 */
#include "forms_native.h"
#include "std_controls.h"

#include "components/controls/window_services.h"

namespace tvui {

namespace {

// A theme change: a system colour may stand for another value now.
void StyleUpdated(GtkWidget *, gpointer data) {
    static_cast<TLabel *>(data)->ApplyAttributes();
}

} // namespace

TLabel::TLabel() {
    GtkWidget *label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_yalign(GTK_LABEL(label), 0);
    g_signal_connect(label, "style-updated", G_CALLBACK(StyleUpdated), this);
    AttachWidget(label);
    AutoSize = true;
    TControl::SetBounds(0, 0, 65, 15);
}

// The base class gets the caption with its '&' marks, GTK the converted one.
void TLabel::SetCaption(const std::string &caption) {
    TControl::SetCaption(caption);
    gtk_label_set_text_with_mnemonic(GTK_LABEL(Native().Outer), MnemonicLabel(caption).c_str());
}

void TLabel::SetBold(bool bold) {
    Bold = bold;
    ApplyAttributes();
}

void TLabel::SetFontColor(TColor color) {
    FontColor = color;
    ApplyAttributes();
}

void TLabel::ApplyAttributes() {
    PangoAttrList *attributes = pango_attr_list_new();
    if (Bold)
        pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    // clDefault and clNone add no colour, which leaves the theme's in force.
    if (FontColor != clDefault && FontColor != clNone) {
        // 0x00BBGGRR to pango's 16 bits a channel.
        const TColor rgb = ColorToRGB(FontColor);
        // 257 stretches 0..255 to 0..65535 exactly: for 0x000080FF red is 255 * 257 = 65535, green
        // 128 * 257 = 32896 and blue 0.
        pango_attr_list_insert(attributes, pango_attr_foreground_new(guint16((rgb & 0xFF) * 257),
                                                                     guint16(((rgb >> 8) & 0xFF) * 257),
                                                                     guint16(((rgb >> 16) & 0xFF) * 257)));
    }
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

// xalign places the text block in the widget and justify lines up the rows of a longer text with
// each other, so both are set.
void TLabel::SetAlignment(TAlignment alignment) {
    GtkLabel *label = GTK_LABEL(Native().Outer);
    float x = alignment == TAlignment::taRightJustify ? 1.0f : alignment == TAlignment::taCenter ? 0.5f : 0.0f;
    gtk_label_set_xalign(label, x);
    gtk_label_set_justify(label, alignment == TAlignment::taRightJustify ? GTK_JUSTIFY_RIGHT
                                 : alignment == TAlignment::taCenter     ? GTK_JUSTIFY_CENTER
                                                                         : GTK_JUSTIFY_LEFT);
}

// The caption's mnemonic letter then activates this control; null unties it.
void TLabel::SetFocusControl(TControl *control) {
    gtk_label_set_mnemonic_widget(GTK_LABEL(Native().Outer), control ? control->Native().Events : nullptr);
}

} // namespace tvui
