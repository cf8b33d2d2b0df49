/*
 * Serves GTK a flat, read-only list whose rows exist only as a count, so a million rows take no
 * more model memory than one. The two constructors set the row count, the column count and the
 * kind of text; GTK then calls the functions put into the interface table. Paths and positions
 * become iters that carry just the row number, and GetValue makes the cell's string from that
 * number.
 */
#include "gtk_list_model.h"

#include <cstdio>

namespace {

struct FlatList {
    // Has to stay the first member, since GLib and Self treat a pointer to the object as a pointer
    // to this struct.
    GObject Parent;
    gint Rows;
    gint Columns;
    bool Texts; // each cell's own text, made when asked for, else one static text
};
struct FlatListClass {
    GObjectClass Parent;
};

void FlatListInterfaceInit(GtkTreeModelIface *iface);
G_DEFINE_TYPE_WITH_CODE(FlatList, flat_list, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, FlatListInterfaceInit))

void flat_list_init(FlatList *) {}
void flat_list_class_init(FlatListClass *) {}

FlatList *Self(GtkTreeModel *model) {
    return reinterpret_cast<FlatList *>(model);
}
// The row number itself is packed into the pointer field, so an iter owns nothing and needs no
// freeing. Row 0 is stored as a null pointer, which is therefore a valid position.
void SetIter(GtkTreeIter *iter, gint row) {
    iter->stamp = 1;
    iter->user_data = GINT_TO_POINTER(row);
}
gint Row(GtkTreeIter *iter) {
    return GPOINTER_TO_INT(iter->user_data);
}

GtkTreeModelFlags GetFlags(GtkTreeModel *) {
    return GtkTreeModelFlags(GTK_TREE_MODEL_LIST_ONLY | GTK_TREE_MODEL_ITERS_PERSIST);
}
gint GetNColumns(GtkTreeModel *model) {
    return Self(model)->Columns;
}
GType GetColumnType(GtkTreeModel *, gint) {
    return G_TYPE_STRING;
}
gboolean GetIter(GtkTreeModel *model, GtkTreeIter *iter, GtkTreePath *path) {
    if (gtk_tree_path_get_depth(path) != 1)
        return FALSE;
    const gint row = gtk_tree_path_get_indices(path)[0];
    if (row < 0 || row >= Self(model)->Rows)
        return FALSE;
    SetIter(iter, row);
    return TRUE;
}
GtkTreePath *GetPath(GtkTreeModel *, GtkTreeIter *iter) {
    return gtk_tree_path_new_from_indices(Row(iter), -1);
}
void GetValue(GtkTreeModel *model, GtkTreeIter *iter, gint column, GValue *value) {
    g_value_init(value, G_TYPE_STRING);
    // The static string is neither copied nor freed by the value, while g_value_set_string copies,
    // which lets the text below live in a stack buffer.
    if (!Self(model)->Texts) {
        g_value_set_static_string(value, "row");
        return;
    }
    char text[48];
    FormatCellText(text, sizeof text, Row(iter), column);
    g_value_set_string(value, text);
}
gboolean IterNext(GtkTreeModel *model, GtkTreeIter *iter) {
    const gint next = Row(iter) + 1;
    if (next >= Self(model)->Rows)
        return FALSE;
    SetIter(iter, next);
    return TRUE;
}
gboolean IterChildren(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent) {
    if (parent || Self(model)->Rows == 0)
        return FALSE;
    SetIter(iter, 0);
    return TRUE;
}
gboolean IterHasChild(GtkTreeModel *, GtkTreeIter *) {
    return FALSE;
}
gint IterNChildren(GtkTreeModel *model, GtkTreeIter *iter) {
    // A null iter stands for the invisible root, whose children are the rows.
    return iter ? 0 : Self(model)->Rows;
}
gboolean IterNthChild(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent, gint n) {
    if (parent || n < 0 || n >= Self(model)->Rows)
        return FALSE;
    SetIter(iter, n);
    return TRUE;
}
gboolean IterParent(GtkTreeModel *, GtkTreeIter *, GtkTreeIter *) {
    return FALSE;
}

void FlatListInterfaceInit(GtkTreeModelIface *iface) {
    iface->get_flags = GetFlags;
    iface->get_n_columns = GetNColumns;
    iface->get_column_type = GetColumnType;
    iface->get_iter = GetIter;
    iface->get_path = GetPath;
    iface->get_value = GetValue;
    iface->iter_next = IterNext;
    iface->iter_children = IterChildren;
    iface->iter_has_child = IterHasChild;
    iface->iter_n_children = IterNChildren;
    iface->iter_nth_child = IterNthChild;
    iface->iter_parent = IterParent;
}

} // namespace

GtkTreeModel *NewFlatListModel(gint rows) {
    // The caller owns the one reference from g_object_new.
    auto *model = static_cast<FlatList *>(g_object_new(flat_list_get_type(), nullptr));
    model->Rows = rows;
    model->Columns = 1;
    model->Texts = false;
    return GTK_TREE_MODEL(model);
}

GtkTreeModel *NewTextListModel(gint rows, gint columns) {
    auto *model = static_cast<FlatList *>(g_object_new(flat_list_get_type(), nullptr));
    model->Rows = rows;
    model->Columns = columns;
    model->Texts = true;
    return GTK_TREE_MODEL(model);
}

// Rows count from 0 but are shown from 1, while the column is printed as given. snprintf cuts the
// text to fit size.
void FormatCellText(char *text, size_t size, int row, int column) {
    if (column == 0)
        std::snprintf(text, size, "Row %d", row + 1);
    else
        std::snprintf(text, size, "Cell %d.%d", row + 1, column);
}
