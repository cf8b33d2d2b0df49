// GtkTreeView in fixed-height mode over a custom GtkTreeModel of one or two levels that keeps
// nothing per row.
#include "best_seconds.h"
#include "peers.h"

#include <gtk/gtk.h>

#include <cstring>

namespace {

// Top-level rows Top; the first top-level row has Children children (0 for a flat list).
struct TwoLevel {
    // Must come first, because the casts between GObject, GtkTreeModel and TwoLevel pointers rely
    // on a shared address.
    GObject Parent;
    gint Top, Children;
};
struct TwoLevelClass {
    GObjectClass Parent;
};

void TwoLevelInterfaceInit(GtkTreeModelIface *iface);
// The macro generates two_level_get_type, which NewModel calls, and expects two_level_init and
// two_level_class_init by that same prefix.
G_DEFINE_TYPE_WITH_CODE(TwoLevel, two_level, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, TwoLevelInterfaceInit))

void two_level_init(TwoLevel *) {}
void two_level_class_init(TwoLevelClass *) {}

TwoLevel *Self(GtkTreeModel *model) {
    return reinterpret_cast<TwoLevel *>(model);
}
// user_data: the row; user_data2: 1 for a child of the first top-level row.
void SetIter(GtkTreeIter *iter, gint row, bool child) {
    iter->stamp = 1;
    iter->user_data = GINT_TO_POINTER(row);
    // Top-level row 0 and child 0 hold the same row number, so this flag alone tells them apart.
    iter->user_data2 = GINT_TO_POINTER(child ? 1 : 0);
}
gint Row(GtkTreeIter *iter) {
    return GPOINTER_TO_INT(iter->user_data);
}
bool IsChild(GtkTreeIter *iter) {
    return GPOINTER_TO_INT(iter->user_data2) != 0;
}

GtkTreeModelFlags GetFlags(GtkTreeModel *) {
    // The list-only flag is left out because the first row may have children. Iters persist since
    // they hold plain numbers, not pointers to row data.
    return GTK_TREE_MODEL_ITERS_PERSIST;
}
gint GetNColumns(GtkTreeModel *) {
    return 1;
}
GType GetColumnType(GtkTreeModel *, gint) {
    return G_TYPE_STRING;
}
gboolean GetIter(GtkTreeModel *model, GtkTreeIter *iter, GtkTreePath *path) {
    const gint depth = gtk_tree_path_get_depth(path);
    const gint *indices = gtk_tree_path_get_indices(path);
    if (depth == 1 && indices[0] >= 0 && indices[0] < Self(model)->Top) {
        SetIter(iter, indices[0], false);
        return TRUE;
    }
    // With Children at 10, path 0:5 gives child 5, while 1:5 and 0:10 are refused.
    if (depth == 2 && indices[0] == 0 && indices[1] >= 0 && indices[1] < Self(model)->Children) {
        SetIter(iter, indices[1], true);
        return TRUE;
    }
    return FALSE;
}
GtkTreePath *GetPath(GtkTreeModel *, GtkTreeIter *iter) {
    // The -1 ends the variable argument list. A child's path starts with 0 because only the first
    // top-level row has children.
    return IsChild(iter) ? gtk_tree_path_new_from_indices(0, Row(iter), -1)
                         : gtk_tree_path_new_from_indices(Row(iter), -1);
}
void GetValue(GtkTreeModel *, GtkTreeIter *iter, gint, GValue *value) {
    g_value_init(value, G_TYPE_STRING);
    // The temporary std::string dies with this statement, so the value takes over a g_strdup copy
    // and frees it when unset. The row number is relative to its level, so child 3 and top-level
    // row 3 show the same text.
    g_value_take_string(value, g_strdup(RowText(static_cast<uint32_t>(Row(iter))).c_str()));
}
gboolean IterNext(GtkTreeModel *model, GtkTreeIter *iter) {
    const gint next = Row(iter) + 1;
    // The limit depends on the level: with Children at 5, child 4 gives next 5 and the walk ends
    // there, without moving on to the next top-level row.
    if (next >= (IsChild(iter) ? Self(model)->Children : Self(model)->Top))
        return FALSE;
    SetIter(iter, next, IsChild(iter));
    return TRUE;
}
gboolean IterNthChild(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent, gint n) {
    if (!parent) {
        if (n < 0 || n >= Self(model)->Top)
            return FALSE;
        SetIter(iter, n, false);
        return TRUE;
    }
    // Only top-level row 0 can be a parent; a child or a later top-level row has no children.
    if (IsChild(parent) || Row(parent) != 0 || n < 0 || n >= Self(model)->Children)
        return FALSE;
    SetIter(iter, n, true);
    return TRUE;
}
gboolean IterChildren(GtkTreeModel *model, GtkTreeIter *iter, GtkTreeIter *parent) {
    // Position 0 fails the range check on an empty level, so no separate test for that is needed.
    return IterNthChild(model, iter, parent, 0);
}
gboolean IterHasChild(GtkTreeModel *model, GtkTreeIter *iter) {
    return !IsChild(iter) && Row(iter) == 0 && Self(model)->Children > 0;
}
gint IterNChildren(GtkTreeModel *model, GtkTreeIter *iter) {
    if (!iter)
        return Self(model)->Top;
    return IterHasChild(model, iter) ? Self(model)->Children : 0;
}
gboolean IterParent(GtkTreeModel *, GtkTreeIter *iter, GtkTreeIter *child) {
    if (!IsChild(child))
        return FALSE;
    SetIter(iter, 0, false);
    return TRUE;
}

void TwoLevelInterfaceInit(GtkTreeModelIface *iface) {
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

// Returns a model whose single reference belongs to the caller, to be released through Destroy or
// g_object_unref.
GtkTreeModel *NewModel(gint top, gint children) {
    auto *model = static_cast<TwoLevel *>(g_object_new(two_level_get_type(), nullptr));
    model->Top = top;
    model->Children = children;
    return GTK_TREE_MODEL(model);
}

GtkWidget *NewView(GtkTreeModel *model) {
    // A new widget's reference is floating; sinking it makes it the caller's, as no container
    // takes the view here.
    GtkWidget *view = g_object_ref_sink(gtk_tree_view_new());
    GtkTreeViewColumn *column =
        gtk_tree_view_column_new_with_attributes("Name", gtk_cell_renderer_text_new(), "text", 0, nullptr);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, 200);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
    // GTK accepts this mode only if the columns have fixed sizing, so it follows the column setup.
    // The model comes last, so its rows are built in that mode.
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(view), TRUE);
    gtk_tree_view_set_model(GTK_TREE_VIEW(view), model);
    return view;
}

// Releases the references that NewView and NewModel handed out, the view's first so that it
// detaches from a live model.
void Destroy(GtkWidget *view, GtkTreeModel *model) {
    gtk_widget_destroy(view);
    g_object_unref(view);
    g_object_unref(model);
}

// gtk_tree_model_get returns copies, hence the two g_free calls. Byte order matches number order
// because RowText pads to seven digits: "Item 0000042" sorts before "Item 0000100".
gint CompareText(GtkTreeModel *model, GtkTreeIter *a, GtkTreeIter *b, gpointer) {
    gchar *x = nullptr, *y = nullptr;
    gtk_tree_model_get(model, a, 0, &x, -1);
    gtk_tree_model_get(model, b, 0, &y, -1);
    const gint order = std::strcmp(x, y);
    g_free(x);
    g_free(y);
    return order;
}

} // namespace

// Gives each operation a model of its own shape: n flat rows for sorting, selecting and searching,
// one parent with n children for expanding and deleting. The row count must fit a gint.
TPeerTimes TimeGtkTreeView(uint32_t rows) {
    const gint n = static_cast<gint>(rows);
    TPeerTimes times;
    // Sort: a sorted model over the custom one, its top level built in text order.
    times.Sort = BestSeconds(3, [&] {
        GtkTreeModel *model = NewModel(n, 0);
        GtkTreeModel *sorted = gtk_tree_model_sort_new_with_model(model);
        gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(sorted), 0, CompareText, nullptr, nullptr);
        gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(sorted), 0, GTK_SORT_ASCENDING);
        GtkTreeIter first;
        // The sort model builds its levels on demand, so asking for the first iter brings the
        // building and sorting into the timed run.
        gtk_tree_model_get_iter_first(sorted, &first);
        g_object_unref(sorted);
        g_object_unref(model);
    });
    {
        GtkTreeModel *model = NewModel(n, 0);
        GtkWidget *view = NewView(model);
        GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
        // Select-all needs multiple mode; a new selection allows a single row.
        gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
        times.SelectAll = BestSeconds(3, [&] {
            gtk_tree_selection_select_all(selection);
            // Clearing is part of the figure and also leaves the next round an empty selection to
            // start from.
            gtk_tree_selection_unselect_all(selection);
        });
        // The typed search's walk: every row's text against the key, as the view's search does.
        times.SearchMiss = BestSeconds(3, [&] {
            GtkTreeIter iter;
            int found = 0;
            for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more && !found;
                 more = gtk_tree_model_iter_next(model, &iter)) {
                gchar *text = nullptr;
                gtk_tree_model_get(model, &iter, 0, &text, -1);
                // RowText begins with "Item ", so "z" matches nothing and the walk reaches the
                // last row, which is the miss being timed.
                found = std::strncmp(text, "z", 1) == 0;
                g_free(text);
            }
        });
        Destroy(view, model);
    }
    {
        GtkTreeModel *model = NewModel(1, n);
        GtkWidget *view = NewView(model);
        GtkTreePath *parent = gtk_tree_path_new_from_indices(0, -1);
        times.ExpandCollapse = BestSeconds(3, [&] {
            gtk_tree_view_expand_row(GTK_TREE_VIEW(view), parent, FALSE);
            // Collapsing again gives the next round's expand its full work.
            gtk_tree_view_collapse_row(GTK_TREE_VIEW(view), parent);
        });
        gtk_tree_path_free(parent);
        Destroy(view, model);
    }
    // Delete: the model drops its children from the last, telling the expanded view of each.
    double best = 1e30;
    // Deleting uses up the children, so every round sets up a new model and an expanded view
    // outside the timed part.
    for (int round = 0; round < 3; ++round) {
        GtkTreeModel *model = NewModel(1, n);
        GtkWidget *view = NewView(model);
        GtkTreePath *parent = gtk_tree_path_new_from_indices(0, -1);
        gtk_tree_view_expand_row(GTK_TREE_VIEW(view), parent, FALSE);
        const double took = BestSeconds(1, [&] {
            TwoLevel *self = reinterpret_cast<TwoLevel *>(model);
            for (gint row = n - 1; row >= 0; --row) {
                // GTK expects the row to be gone from the model before row_deleted is emitted, so
                // the count drops first. Going from the end keeps the remaining positions
                // unchanged: with n at 3, Children becomes 2 and path 0:2 is reported, then 1 with
                // 0:1, then 0 with 0:0.
                self->Children = row;
                GtkTreePath *path = gtk_tree_path_new_from_indices(0, row, -1);
                gtk_tree_model_row_deleted(model, path);
                gtk_tree_path_free(path);
            }
        });
        best = std::min(best, took);
        gtk_tree_path_free(parent);
        Destroy(view, model);
    }
    times.Delete = best;
    return times;
}
