// scripts/bench tree: tree-demo's string tree (its texts asked of the owner, nothing kept per node
// but 4 bytes of caller data) against GtkTreeView in fixed-height mode and Qt's QTreeView with
// uniform row heights, each over a custom model that keeps nothing per row, in the same run, on
// 1,000,000 nodes: sorting by text, selecting all and clearing, expanding and collapsing a parent
// of 1,000,000 children (no animation), deleting those children, and an incremental-search miss.
// Each line names one peer.
#include "bench_report.h"
#include "best_seconds.h"
#include "peers.h"

#include "treegrid/header.h"
#include "treegrid/string_tree.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace arbolix;

namespace {

constexpr uint32_t Rows = 1000000;

// The string tree as tree-demo feeds it: each node's row number in its data, its text from it.
struct TBenchTree : TCustomArbolixStringTree {
    TBenchTree() {
        SetNodeDataSize(sizeof(uint32_t));
        TreeOptions().SetAutoOptions(TreeOptions().AutoOptions() & ~toAutoSort);
        TreeOptions().SetSelectionOptions(TreeOptions().SelectionOptions() | toMultiSelect);
        Header().Columns().Add().SetWidth(200);
        Header().SetMainColumn(0);
        FocusedColumn = 0;
        OnInitNode = [](TBaseArbolixTree &tree, PArbolixNode, PArbolixNode node, uint8_t &) {
            *tree.GetNodeData<uint32_t>(node) = node->Index;
        };
        OnGetText = [](TBaseArbolixTree &tree, PArbolixNode node, TColumnIndex, TASTTextType, std::string &text) {
            text = RowText(*tree.GetNodeData<uint32_t>(node));
        };
        OnCompareNodes = [this](TBaseArbolixTree &, PArbolixNode a, PArbolixNode b, TColumnIndex, int32_t &result) {
            result = GetText(a, 0).compare(GetText(b, 0));
        };
    }
    void InitAll() {
        for (PArbolixNode node = GetFirst(); node; node = GetNext(node)) {
        }
    }
};

TPeerTimes TimeStringTree() {
    TPeerTimes times;
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        TBenchTree tree;
        tree.SetRootNodeCount(Rows);
        tree.InitAll();
        best = std::min(best, BestSeconds(1, [&] { tree.SortTree(0, TSortDirection::sdAscending); }));
    }
    times.Sort = best;
    {
        TBenchTree tree;
        tree.SetRootNodeCount(Rows);
        tree.InitAll();
        times.SelectAll = BestSeconds(3, [&] {
            tree.SelectAll(false);
            tree.ClearSelection();
        });
        tree.SetIncrementalSearch(TATIncrementalSearch::isAll);
        times.SearchMiss = BestSeconds(3, [&] {
            tree.HandleIncrementalSearch("z");
            tree.HandleTimer(7); // the search times out before the next round
        });
    }
    {
        TBenchTree tree;
        tree.SetRootNodeCount(1);
        PArbolixNode parent = tree.GetFirst();
        tree.SetChildCount(parent, Rows);
        times.ExpandCollapse = BestSeconds(3, [&] {
            tree.ToggleNode(parent);
            tree.ToggleNode(parent);
        });
        best = 1e30;
        for (int round = 0; round < 3; ++round) {
            tree.SetChildCount(parent, Rows);
            tree.ToggleNode(parent);
            best = std::min(best, BestSeconds(1, [&] { tree.DeleteChildren(parent); }));
        }
        times.Delete = best;
    }
    return times;
}

void Report(const char *name, double ours, double gtk, double qt) {
    BenchReport(name, ours * 1000, "ms", gtk * 1000, "GtkTreeView");
    BenchReport(name, ours * 1000, "ms", qt * 1000, "QTreeView");
}

} // namespace

std::string RowText(uint32_t row) {
    uint32_t value = row * 2654435761u;
    value ^= value >> 15;
    char text[16];
    std::snprintf(text, sizeof text, "Item %07u", value % 10000000u);
    return text;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const TPeerTimes ours = TimeStringTree();
    const TPeerTimes gtk = TimeGtkTreeView(Rows);
    const TPeerTimes qt = TimeQTreeView(Rows, argc, argv);
    Report("tree_sort_by_text_1m", ours.Sort, gtk.Sort, qt.Sort);
    Report("tree_select_all_and_clear_1m", ours.SelectAll, gtk.SelectAll, qt.SelectAll);
    Report("tree_expand_collapse_1m_children", ours.ExpandCollapse, gtk.ExpandCollapse, qt.ExpandCollapse);
    Report("tree_delete_1m_children", ours.Delete, gtk.Delete, qt.Delete);
    Report("tree_incremental_search_miss_1m", ours.SearchMiss, gtk.SearchMiss, qt.SearchMiss);
    return 0;
}
