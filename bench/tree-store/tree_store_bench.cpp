// scripts/bench tree-store: the tree-grid's node store against GtkTreeView's model handling over
// a custom GtkTreeModel of fixed-height rows, in the same run:
// - a root count of 1,000,000 (auto-sort off, and on without a sort column) against attaching a
//   model of 1,000,000 rows to a fixed-height GtkTreeView, which builds its row tree;
// - the memory each node costs with 8 bytes of caller data, against the view's cost per row;
// - the node at a random y (through the worker's position cache) against
//   gtk_tree_view_get_path_at_pos at that y.
#include "gtk_list_model.h"

#include "bench_report.h"
#include "best_seconds.h"

#include "treegrid/base_tree.h"

#include "components/loop/queued_calls.h"

#include <gtk/gtk.h>
#include <malloc.h>

#include <cstdio>
#include <random>
#include <vector>

using namespace arbolix;

namespace {

constexpr uint32_t Rows = 1000000;
constexpr int RowHeight = 20;

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd; // heap blocks and mapped ones
}

GtkWidget *NewFixedHeightView() {
    GtkWidget *view = gtk_tree_view_new();
    GtkTreeViewColumn *column =
        gtk_tree_view_column_new_with_attributes("Name", gtk_cell_renderer_text_new(), "text", 0, nullptr);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, 200);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(view), TRUE);
    return view;
}

void SetRootCount(bool autoSort) {
    double baseline = BestSeconds(3, [] {
        GtkWidget *view = g_object_ref_sink(NewFixedHeightView());
        GtkTreeModel *model = NewFlatListModel(static_cast<gint>(Rows));
        gtk_tree_view_set_model(GTK_TREE_VIEW(view), model);
        gtk_widget_destroy(view);
        g_object_unref(view);
        g_object_unref(model);
    });
    double ours = BestSeconds(3, [&] {
        TBaseArbolixTree tree;
        tree.SetNodeDataSize(8);
        uint32_t autoOptions = tree.TreeOptions().AutoOptions();
        tree.TreeOptions().SetAutoOptions(autoSort ? autoOptions | toAutoSort : autoOptions & ~toAutoSort);
        tree.SetRootNodeCount(Rows);
        tree.InterruptValidation();
    });
    BenchReport(autoSort ? "tree_store_root_count_1m_auto_sort" : "tree_store_root_count_1m", ours * 1000, "ms",
                baseline * 1000, "gtktreeview");
}

void MemoryPerNode() {
    size_t before = HeapInUse();
    GtkWidget *view = g_object_ref_sink(NewFixedHeightView());
    GtkTreeModel *model = NewFlatListModel(static_cast<gint>(Rows));
    gtk_tree_view_set_model(GTK_TREE_VIEW(view), model);
    const double peer = double(HeapInUse() - before) / Rows;
    gtk_widget_destroy(view);
    g_object_unref(view);
    g_object_unref(model);
    // glibc's accounting counts each block's header: mallinfo's in-use bytes are what a node costs.
    before = HeapInUse();
    {
        TBaseArbolixTree tree;
        tree.SetNodeDataSize(8);
        tree.SetRootNodeCount(Rows);
        tree.InterruptValidation();
        const double ours = double(HeapInUse() - before) / Rows;
        BenchReport("tree_store_bytes_per_node", ours, "B", peer, "gtktreeview");
    }
}

void NodeAtY() {
    std::mt19937 random(7);
    std::vector<int32_t> ys(200000);
    for (int32_t &y : ys)
        y = static_cast<int32_t>(random() % (Rows * RowHeight));

    TBaseArbolixTree tree;
    tree.SetNodeDataSize(8);
    tree.SetDefaultNodeHeight(RowHeight);
    tree.SetRootNodeCount(Rows);
    while (!tree.HasTreeState(tsUseCache)) {
        tvui::RunQueuedCalls();
        g_usleep(1000);
    }
    uint32_t top = 0;
    uintptr_t sink = 0;
    const double ours = BestSeconds(3, [&] {
        for (int32_t y : ys)
            sink += reinterpret_cast<uintptr_t>(tree.GetNodeAt(y, top));
    });
    PArbolixNode check = tree.GetNodeAt(ys[0], top);
    if (!check || check->Index != static_cast<uint32_t>(ys[0] / RowHeight))
        std::fprintf(stderr, "tree-store: the node at y %d is wrong\n", ys[0]);

    GtkWidget *window = gtk_offscreen_window_new();
    GtkWidget *view = NewFixedHeightView();
    GtkTreeModel *model = NewFlatListModel(static_cast<gint>(Rows));
    gtk_tree_view_set_model(GTK_TREE_VIEW(view), model);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
    // The view's natural height is every row's: a scrolled window shows 400 pixels of it.
    GtkWidget *scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(scroller, 300, 400);
    gtk_container_add(GTK_CONTAINER(scroller), view);
    gtk_container_add(GTK_CONTAINER(window), scroller);
    gtk_widget_show_all(window);
    while (gtk_events_pending())
        gtk_main_iteration();
    GtkTreePath *path = nullptr;
    gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), 5, 5, &path, nullptr, nullptr, nullptr);
    int rowHeight = 0;
    if (path) {
        GdkRectangle area;
        gtk_tree_view_get_background_area(GTK_TREE_VIEW(view), path, nullptr, &area);
        rowHeight = area.height;
        gtk_tree_path_free(path);
    }
    if (rowHeight <= 0) {
        std::fprintf(stderr, "tree-store: GtkTreeView gave no row height\n");
        return;
    }
    const double peer = BestSeconds(3, [&] {
        for (int32_t y : ys) {
            GtkTreePath *found = nullptr;
            const int32_t at = static_cast<int32_t>(int64_t(y) * rowHeight / RowHeight);
            if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), 5, at, &found, nullptr, nullptr, nullptr)) {
                sink += static_cast<uintptr_t>(gtk_tree_path_get_indices(found)[0]);
                gtk_tree_path_free(found);
            }
        }
    });
    GtkTreePath *found = nullptr;
    gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), 5, ys[0] * rowHeight / RowHeight, &found, nullptr, nullptr,
                                  nullptr);
    if (!found || gtk_tree_path_get_indices(found)[0] != ys[0] / RowHeight)
        std::fprintf(stderr, "tree-store: GtkTreeView's row at y %d is not row %d\n", ys[0], ys[0] / RowHeight);
    if (found)
        gtk_tree_path_free(found);
    gtk_widget_destroy(window);
    g_object_unref(model);
    BenchReport("tree_store_node_at_y", ours / ys.size() * 1e9, "ns", peer / ys.size() * 1e9, "gtktreeview");
    if (sink == 42)
        std::puts("");
}

} // namespace

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    MemoryPerNode(); // first: GSlice keeps what the view frees, so a second view would cost nothing
    SetRootCount(false);
    SetRootCount(true);
    NodeAtY();
    return 0;
}
