/*
 * An edit with a browse button beside it. The button and code both go through Browse, which fills
 * a file dialog from the edit's fields, runs it and writes the chosen name back. Text handling
 * comes from the base edit, which finds the entry inside the box.
 */
#include "dialogs.h"
#include "forms_native.h"
#include "std_controls.h"

#include "components/loop/application.h"

namespace tvui {

namespace {

GtkWidget *EntryWithBrowse() {
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_box_pack_start(GTK_BOX(box), gtk_entry_new(), TRUE, TRUE, 0);
    GtkWidget *browse = gtk_button_new_with_label("…");
    gtk_box_pack_start(GTK_BOX(box), browse, FALSE, FALSE, 0);
    return box;
}

void BrowseClicked(GtkButton *, gpointer data) {
    Application.Guard([&] { static_cast<TFileNameEdit *>(data)->Browse(); });
}

} // namespace

TFileNameEdit::TFileNameEdit() : TEdit(EntryWithBrowse()) {
    // The browse button is packed last, so the end of the child list finds it.
    GList *children = gtk_container_get_children(GTK_CONTAINER(Native().Outer));
    g_signal_connect(g_list_last(children)->data, "clicked", G_CALLBACK(BrowseClicked), this);
    g_list_free(children);
}

bool TFileNameEdit::Browse() {
    TOpenDialog open;
    TSaveDialog save;
    // Open or save is fixed when a dialog is constructed, so both exist and one is picked by
    // reference.
    TFileDialog &dialog = DialogKind == TDialogKind::dkSave ? static_cast<TFileDialog &>(save) : open;
    dialog.Title = DialogTitle;
    dialog.Filter = Filter;
    dialog.DefaultExt = DefaultExt;
    dialog.FileName = GetFileName();
    // Cancelling leaves the edit's text alone and OnAcceptFileName silent.
    if (!dialog.Execute())
        return false;
    SetFileName(dialog.FileName);
    // Runs after the text is set, so the handler reads the new name.
    if (OnAcceptFileName)
        OnAcceptFileName();
    return true;
}

} // namespace tvui
