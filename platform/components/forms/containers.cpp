// Containers whose client area holds children placed by the layer's layout: group boxes and the
// single-page notebook.
#include "forms_native.h"
#include "std_controls.h"

namespace tvui {

// The frame takes a single child, so a layout box goes inside it to hold and place the children.
TGroupBox::TGroupBox() {
    GtkWidget *frame = gtk_frame_new(nullptr);
    GtkWidget *layout = static_cast<GtkWidget *>(CreateLayoutBox());
    gtk_container_add(GTK_CONTAINER(frame), layout);
    AttachWidget(frame);
    TControl::SetBounds(0, 0, 185, 105);
}

void TGroupBox::SetCaption(const std::string &caption) {
    TControl::SetCaption(caption);
    // Null removes the label widget altogether, where an empty string would leave an empty one in
    // the border.
    gtk_frame_set_label(GTK_FRAME(Native().Outer), caption.empty() ? nullptr : caption.c_str());
}

TNotebook::TNotebook() {
    GtkWidget *notebook = gtk_notebook_new();
    GtkWidget *layout = static_cast<GtkWidget *>(CreateLayoutBox());
    // This one page stays at index 0, where SetCaption looks it up. Its tab starts without text.
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), layout, gtk_label_new(nullptr));
    AttachWidget(notebook);
    TControl::SetBounds(0, 0, 300, 200);
}

void TNotebook::SetCaption(const std::string &caption) {
    TControl::SetCaption(caption);
    GtkNotebook *notebook = GTK_NOTEBOOK(Native().Outer);
    // The caption is shown as plain text, with no access key translation.
    gtk_notebook_set_tab_label_text(notebook, gtk_notebook_get_nth_page(notebook, 0), caption.c_str());
}

} // namespace tvui
