// scripts/bench tree-paint: the tree-grid painting 1,000,000 rows of three text columns in an
// 800 x 600 window, against a GtkTreeView in fixed-height mode over a custom model of the same
// rows and columns in a window of the same size, in the same run:
// - the first paint of a freshly shown window;
// - a jump to the last row, painted;
// - 100 page-downs from the top, each painted.
// A frame is the window drawn whole as the toolkit draws it, and waited for at the server.
#include "gtk_list_model.h"

#include "bench_report.h"
#include "best_seconds.h"
#include "bench_window.h"

#include "treegrid/columns.h"
#include "treegrid/header.h"
#include "treegrid/tree_control.h"
#include "treegrid/tree_paint.h"

#include "components/controls/native.h"
#include "components/loop/application.h"
#include "components/loop/queued_calls.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

using namespace arbolix;

namespace {

constexpr int Rows = 1000000, Columns = 3, ColumnWidth = 250, Width = 800, Height = 600;
constexpr int PageDowns = 100;
// A jump is one frame: more rounds than the page-downs, so that a busy moment does not decide it.
constexpr int JumpRounds = 9;

// The tree's rows: each cell's text made when it is painted, as the model's is.
class TTextTree : public TArbolixTree {
public:
    TTextTree() {
        for (int i = 0; i < Columns; ++i)
            Header().Columns().Add().SetWidth(ColumnWidth);
        SetRootNodeCount(Rows);
    }
    int32_t DoGetNodeWidth(PArbolixNode node, TColumnIndex column, TCanvas *canvas) override {
        if (!canvas)
            return 0;
        char text[48];
        FormatCellText(text, sizeof text, static_cast<int>(node->Index), column);
        return static_cast<int32_t>(canvas->TextWidth(text)) + 2 * TextMargin();
    }
    void DoPaintNode(TTreeCellPaintInfo &info) override {
        char text[48];
        FormatCellText(text, sizeof text, static_cast<int>(info.Node->Index), info.Column);
        const tvui::TRect &r = info.ContentRect;
        info.Canvas->DrawTextLine(static_cast<float>(r.Left + TextMargin()), static_cast<float>(r.Top),
                                  static_cast<float>(r.Width() - TextMargin()), static_cast<float>(r.Height()), text, 0,
                                  5);
    }
};

void Pump() {
    while (gtk_events_pending())
        gtk_main_iteration();
    tvui::RunQueuedCalls();
}

// A frame of the toolkit: a change since the last one may wait for its layout, which runs first.
void PaintFrame(GtkWidget *window) {
    gtk_container_check_resize(GTK_CONTAINER(window));
    BenchPaintFrame(window);
}

// An undecorated toplevel of the window size around child, not shown yet.
GtkWidget *NewWindow(GtkWidget *child) {
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_widget_set_size_request(child, Width, Height);
    gtk_container_add(GTK_CONTAINER(window), child);
    return window;
}

void Show(GtkWidget *window) {
    gtk_widget_show_all(window);
    while (!gtk_widget_get_mapped(window) || gtk_widget_get_allocated_height(window) < Height)
        gtk_main_iteration();
}

// The peer: the view in a scrolled window of the same size, headers hidden as the tree's are.
struct TPeer {
    GtkTreeModel *Model = NewTextListModel(Rows, Columns);
    GtkWidget *View = gtk_tree_view_new_with_model(Model);
    GtkWidget *Scroller = gtk_scrolled_window_new(nullptr, nullptr);
    GtkWidget *Window = nullptr;
    TPeer() {
        for (int i = 0; i < Columns; ++i) {
            GtkTreeViewColumn *column =
                gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_text_new(), "text", i, nullptr);
            gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
            gtk_tree_view_column_set_fixed_width(column, ColumnWidth);
            gtk_tree_view_append_column(GTK_TREE_VIEW(View), column);
        }
        gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(View), TRUE);
        gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(View), FALSE);
        gtk_container_add(GTK_CONTAINER(Scroller), View);
        Window = NewWindow(Scroller);
    }
    ~TPeer() {
        gtk_widget_destroy(Window);
        g_object_unref(Model);
    }
    GtkAdjustment *Vertical() const { return gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(View)); }
};

// Ours: the tree's window in a toplevel of the same size.
struct TOurs {
    std::unique_ptr<TTextTree> Tree = std::make_unique<TTextTree>();
    GtkWidget *Window = nullptr;
    TOurs() {
        Tree->SetBorderStyle(tvui::TBorderStyle::bsNone);
        Window = NewWindow(static_cast<GtkWidget *>(Tree->Native().Outer));
    }
    ~TOurs() {
        gtk_container_remove(GTK_CONTAINER(Window), static_cast<GtkWidget *>(Tree->Native().Outer));
        gtk_widget_destroy(Window);
    }
};

// The window shown and its first frame painted; the rows exist before (the tree's nodes, the
// view's model and row tree) and are not timed.
template <typename Subject> double FirstFrame() {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        Subject subject;
        Pump();
        const auto start = std::chrono::steady_clock::now();
        Show(subject.Window);
        PaintFrame(subject.Window);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void FirstPaint() {
    const double ours = FirstFrame<TOurs>();
    const double peer = FirstFrame<TPeer>();
    BenchReport("tree_paint_first_1m", ours * 1000, "ms", peer * 1000, "gtktreeview");
}

// The shortest of a few rounds of run, each after an untimed setup.
template <typename Setup, typename Run> double BestTimed(int rounds, Setup setup, Run run) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        setup();
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void JumpAndPageDowns() {
    TOurs o;
    TPeer p;
    Show(o.Window);
    Show(p.Window);
    // The position cache of the million rows, as a tree at rest has it.
    while (!o.Tree->HasTreeState(tsUseCache))
        Pump();
    TArbolixTree &tree = *o.Tree;
    GtkAdjustment *adjustment = p.Vertical();
    auto oursAtTop = [&] {
        tree.SetOffsetY(0);
        Pump();
        PaintFrame(o.Window);
    };
    auto peerAtTop = [&] {
        gtk_adjustment_set_value(adjustment, 0);
        Pump();
        PaintFrame(p.Window);
    };
    const double oursJump = BestTimed(JumpRounds, oursAtTop, [&] {
        tree.ScrollIntoView(tree.GetLast(), false);
        PaintFrame(o.Window);
    });
    if (tree.OffsetY() != tree.ClientHeight - static_cast<int32_t>(tree.RangeY()))
        std::fprintf(stderr, "tree-paint: the tree did not reach its end\n");
    const double peerJump = BestTimed(JumpRounds, peerAtTop, [&] {
        GtkTreePath *last = gtk_tree_path_new_from_indices(Rows - 1, -1);
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(p.View), last, nullptr, FALSE, 0, 0);
        gtk_tree_path_free(last);
        PaintFrame(p.Window);
    });
    const double end = gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment);
    if (gtk_adjustment_get_value(adjustment) < end - 1)
        std::fprintf(stderr, "tree-paint: GtkTreeView did not reach its end\n");
    BenchReport("tree_paint_jump_to_end_1m", oursJump * 1000, "ms", peerJump * 1000, "gtktreeview");

    const double oursPages = BestTimed(3, oursAtTop, [&] {
        for (int i = 0; i < PageDowns; ++i) {
            tree.SetOffsetY(tree.OffsetY() - tree.ClientHeight);
            PaintFrame(o.Window);
        }
    });
    const double peerPages = BestTimed(3, peerAtTop, [&] {
        for (int i = 0; i < PageDowns; ++i) {
            gtk_adjustment_set_value(adjustment,
                                     gtk_adjustment_get_value(adjustment) + gtk_adjustment_get_page_size(adjustment));
            PaintFrame(p.Window);
        }
    });
    BenchReport("tree_paint_100_page_downs_1m", oursPages * 1000, "ms", peerPages * 1000, "gtktreeview");
}

} // namespace

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    // The view scrolls to a row at once, as the tree does, not in an animation over frames.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    tvui::Application.Initialize();
    FirstPaint();
    JumpAndPageDowns();
    return 0;
}
