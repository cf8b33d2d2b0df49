// tree-demo [--nodes N] [--animation MS]: a window with a string tree of N nodes (default 1000) in
// three columns, expanding and collapsing animated for MS milliseconds (default 200, 0 for none),
// for trying the control by hand and for the window tests: "Name" holds the nesting (every tenth
// node is a parent of up to nine children) and the check boxes (tri-state on the parents),
// "Checked" says the node's check state, and "Key" holds a number to sort by. Typing searches the
// names; the names of every tenth parent are Greek, so that a search outside Latin-1 can be tried.
// Each selection change ("selection: COUNT: NAME, ..."), focus change ("focus: NAME") and scroll
// ("offset: X Y"), column width ("width: COLUMN W"), header click ("sort: COLUMN DIRECTION") and
// tooltip ("tooltip: TEXT", shown only for text too long for its cell), toggle animation
// ("animation: on", "animation: off"), column drag ("columns: NAME NAME NAME" in display order),
// header height ("header height: H"), node popup menu ("popup: NAME"), menu opening ("menu:
// columns", "menu: node") and header menu item ("column: NAME shown" or "hidden", its items show
// and hide the columns) is printed on a line of its own, after "origin: X Y", the screen point of
// the tree's client area, once it has painted. Rows can be dragged: onto a row (as its last
// child), above or below it, scrolling near the edges and opening a collapsed row held under the
// pointer; "drag: enter NAME" (each time the drag comes over the tree), "expanded: NAME", "drag:
// dropped NAME on TARGET child|before|after" and "drag: end" say what happened.
#include "treegrid/header.h"
#include "treegrid/string_tree_control.h"

#include "components/forms/form.h"
#include "components/forms/menus.h"
#include "components/loop/application.h"
#include "components/loop/component_error.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *kUsage = "usage: tree-demo [--nodes N] [--animation MS]\n";

int Fail(const std::string &message) {
    std::fprintf(stderr, "tree-demo: %s\n", message.c_str());
    return 1;
}

bool ParseCount(const char *text, uint32_t &count) {
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (!end || *end || end == text || value > 10000000ull)
        return false;
    count = static_cast<uint32_t>(value);
    return true;
}

// What a node shows: its number among the parents, its number among its siblings for a child,
// and its sort key (a fixed scramble of the two, so that sorting moves nodes).
struct TDemoData {
    uint32_t Parent;
    int32_t Child; // -1 for a parent
    uint32_t Key;
};

uint32_t Scramble(uint32_t value) {
    value ^= value >> 16;
    value *= 0x7feb352dU;
    value ^= value >> 15;
    return value % 1000000;
}

const char *const kGreek[] = {"Άλφα", "Βήτα", "Γάμμα", "Δέλτα", "Έψιλον"};

std::string NameOf(const TDemoData &data) {
    std::string name = data.Parent % 10 == 3 ? std::string(kGreek[(data.Parent / 10) % 5]) + " " : "Item ";
    name += std::to_string(data.Parent);
    if (data.Child >= 0)
        name.append(".").append(std::to_string(data.Child));
    else if (data.Parent % 10 == 6)
        name += ", whose name is far too long for the column it is shown in";
    return name;
}

} // namespace

int main(int argc, char **argv) {
    uint32_t nodes = 1000, animation = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--nodes") {
            if (i + 1 >= argc || !ParseCount(argv[i + 1], nodes))
                return Fail("--nodes takes a count from 0 to 10000000");
            ++i;
        } else if (arg == "--animation") {
            if (i + 1 >= argc || !ParseCount(argv[i + 1], animation) || animation > 10000)
                return Fail("--animation takes milliseconds from 0 to 10000");
            ++i;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return Fail("unknown argument " + std::string(arg) + "\n" + kUsage);
        }
    }
    try {
        tvui::Application.Initialize(&argc, &argv);
    } catch (const tvui::EDisplayError &e) {
        return Fail(e.what());
    }
    tvui::TForm form;
    form.SetCaption("tree-demo");
    form.SetClientSize(640, 480);
    form.OnClose = [](tvui::TCloseAction &) { tvui::Application.Terminate(); };

    arbolix::TArbolixStringTree tree;
    using namespace arbolix;
    tree.Align = tvui::TAlign::alClient;
    tree.SetParent(&form);
    tree.SetNodeDataSize(sizeof(TDemoData));
    TArbolixTreeColumns &columns = tree.Header().Columns();
    const char *const captions[] = {"Name", "Checked", "Key"};
    const int32_t widths[] = {300, 120, 120};
    for (int i = 0; i < 3; ++i) {
        TArbolixTreeColumn &column = columns.Add();
        column.SetText(captions[i]);
        column.SetWidth(widths[i]);
    }
    columns[2].Alignment = TAlignment::taRightJustify;
    tree.Header().SetOptions(tree.Header().GetOptions() | hoVisible | hoHeaderClickAutoSort | hoHeightResize);
    tree.Header().SetMainColumn(0);
    tree.Header().SetSortColumn(2);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toCheckSupport | toFullRowDrag);
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toMultiSelect);
    tree.SetIncrementalSearch(TATIncrementalSearch::isAll);
    tree.SetAnimationDuration(animation); // expanding and collapsing animate unless 0
    tree.OnStateChange = [](TBaseArbolixTree &t, TArbolixTreeStates enter, TArbolixTreeStates leave) {
        if ((enter | leave) & tsInAnimation) {
            std::puts((enter & tsInAnimation) && !t.HasTreeState(tsInAnimation) ? "animation: on" : "animation: off");
            std::fflush(stdout);
        }
    };
    tree.FocusedColumn = 0;
    // Dragging: a press on a row's text, or anywhere on a selected row, may drag; the view scrolls
    // near its edges, and the dragged rows may land anywhere but inside themselves.
    tree.DragMode = TDragMode::dmAutomatic;
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() | toAutoScroll);

    const uint32_t parents = (nodes + 9) / 10;
    tree.OnInitNode = [&](TBaseArbolixTree &t, PArbolixNode parent, PArbolixNode node, uint8_t &states) {
        TDemoData &data = *t.GetNodeData<TDemoData>(node);
        if (!parent) {
            data = {node->Index, -1, Scramble(node->Index * 16)};
            const uint32_t children = std::min<uint32_t>(9, nodes - std::min(nodes, node->Index * 10 + 1));
            if (children > 0)
                states |= ivsHasChildren;
            node->CheckType = children > 0 ? ctTriStateCheckBox : ctCheckBox;
        } else {
            const TDemoData &owner = *t.GetNodeData<TDemoData>(parent);
            data = {owner.Parent, static_cast<int32_t>(node->Index), Scramble(owner.Parent * 16 + node->Index + 1)};
            node->CheckType = ctCheckBox;
        }
    };
    tree.OnInitChildren = [&](TBaseArbolixTree &t, PArbolixNode node, uint32_t &count) {
        const TDemoData &data = *t.GetNodeData<TDemoData>(node);
        count = std::min<uint32_t>(9, nodes - std::min(nodes, data.Parent * 10 + 1));
    };
    tree.OnGetText = [](TBaseArbolixTree &t, PArbolixNode node, TColumnIndex column, TASTTextType type,
                        std::string &text) {
        if (type != TASTTextType::ttNormal)
            return;
        const TDemoData &data = *t.GetNodeData<TDemoData>(node);
        switch (column) {
        case 0:
            text = NameOf(data);
            break;
        case 1:
            text = node->CheckState >= csCheckedNormal && node->CheckState <= csCheckedPressed ? "checked"
                   : node->CheckState >= csMixedNormal                                         ? "mixed"
                                                                                               : "";
            break;
        default:
            text = std::to_string(data.Key);
            break;
        }
    };
    tree.OnCompareNodes = [](TBaseArbolixTree &t, PArbolixNode a, PArbolixNode b, TColumnIndex column,
                             int32_t &result) {
        const TDemoData &x = *t.GetNodeData<TDemoData>(a), &y = *t.GetNodeData<TDemoData>(b);
        if (column == 2)
            result = x.Key < y.Key ? -1 : x.Key > y.Key ? 1 : 0;
        else
            result = NameOf(x).compare(NameOf(y));
    };
    // What a test reads: each selection change, focus change and scroll, one line each.
    tree.OnChange = [](TBaseArbolixTree &t, PArbolixNode) {
        std::string line = "selection: " + std::to_string(t.SelectedCount());
        int shown = 0;
        for (PArbolixNode node : t.GetSortedSelection(false)) {
            line += (shown == 0 ? ": " : ", ") + NameOf(*t.GetNodeData<TDemoData>(node));
            if (++shown == 5)
                break;
        }
        std::puts(line.c_str());
        std::fflush(stdout);
    };
    tree.OnFocusChanged = [](TBaseArbolixTree &t, PArbolixNode node, TColumnIndex) {
        std::printf("focus: %s\n", node ? NameOf(*t.GetNodeData<TDemoData>(node)).c_str() : "-");
        std::fflush(stdout);
    };
    tree.OnScroll = [](TBaseArbolixTree &t, int32_t, int32_t) {
        std::printf("offset: %d %d\n", t.OffsetX(), t.OffsetY());
        std::fflush(stdout);
    };
    tree.OnColumnResize = [](TATHeader &header, TColumnIndex column) {
        std::printf("width: %d %d\n", column, header.Columns()[column].Width());
        std::fflush(stdout);
    };
    tree.OnHeaderClick = [](TATHeader &header, TATHeaderHitInfo) {
        std::printf("sort: %d %s\n", header.SortColumn(),
                    header.SortDirection() == TSortDirection::sdDescending ? "descending" : "ascending");
        std::fflush(stdout);
    };
    tree.OnHeaderDragged = [](TATHeader &header, TColumnIndex, int32_t) {
        std::string line = "columns:";
        for (TColumnIndex index : header.Columns().PositionToIndex())
            line += " " + header.Columns()[index].Text();
        std::puts(line.c_str());
        std::fflush(stdout);
    };
    tree.Header().OnAfterHeaderHeightTracking = [](TATHeader &header) {
        std::printf("header height: %d\n", header.Height());
        std::fflush(stdout);
    };
    // The header's menu shows and hides the columns; a node's menu names the node.
    tvui::TPopupMenu columnMenu, nodeMenu;
    for (TColumnIndex index = 0; index < columns.Count(); ++index) {
        tvui::TMenuItem &item = columnMenu.Items.Add(columns[index].Text());
        item.SetChecked(true);
        item.OnClick = [&columns, &item, index] {
            TArbolixTreeColumn &column = columns[index];
            const bool show = !column.Visible();
            column.SetOptions(show ? column.Options() | coVisible : column.Options() & ~coVisible);
            item.SetChecked(show);
            std::printf("column: %s %s\n", column.Text().c_str(), show ? "shown" : "hidden");
            std::fflush(stdout);
        };
    }
    tree.Header().PopupMenu = &columnMenu;
    columnMenu.OnPopup = [] {
        std::puts("menu: columns");
        std::fflush(stdout);
    };
    nodeMenu.OnPopup = [] {
        std::puts("menu: node");
        std::fflush(stdout);
    };
    nodeMenu.Items.Add("Expand or collapse", [&tree] {
        if (tree.FocusedNode)
            tree.ToggleNode(tree.FocusedNode);
    });
    tree.OnGetPopupMenu = [&nodeMenu](TBaseArbolixTree &t, PArbolixNode node, TColumnIndex, tvui::TPoint,
                                      bool &askParent, tvui::TPopupMenu *&menu) {
        if (!node)
            return;
        askParent = false;
        menu = &nodeMenu;
        std::printf("popup: %s\n", NameOf(*t.GetNodeData<TDemoData>(node)).c_str());
        std::fflush(stdout);
    };
    tree.OnStateChange = [previous = tree.OnStateChange](TBaseArbolixTree &t, TArbolixTreeStates enter,
                                                         TArbolixTreeStates leave) {
        previous(t, enter, leave);
        if ((enter & tsVCLDragging) && !t.DraggedNodes().empty())
            std::printf("drag: enter %s\n", NameOf(*t.GetNodeData<TDemoData>(t.DraggedNodes().front())).c_str());
        else if (leave & tsUserDragObject)
            std::puts("drag: end");
        std::fflush(stdout);
    };
    tree.OnDragOver = [](TBaseArbolixTree &t, void *source, tvui::TShiftState, TDragState, tvui::TPoint, TDropMode mode,
                         bool &accept) {
        accept = source == &t && mode != TDropMode::dmNowhere && t.DropTargetNode;
        for (PArbolixNode node : t.DraggedNodes())
            accept = accept && node != t.DropTargetNode && !t.HasAsParent(t.DropTargetNode, node);
    };
    tree.OnDragDrop = [](TBaseArbolixTree &t, void *, tvui::TShiftState, tvui::TPoint, TDropMode mode) {
        PArbolixNode target = t.DropTargetNode;
        const TATNodeAttachMode attach = mode == TDropMode::dmAbove   ? TATNodeAttachMode::amInsertBefore
                                         : mode == TDropMode::dmBelow ? TATNodeAttachMode::amInsertAfter
                                                                      : TATNodeAttachMode::amAddChildLast;
        for (PArbolixNode node : std::vector<PArbolixNode>(t.DraggedNodes())) {
            if (!t.MoveTo(node, target, attach))
                continue;
            std::printf("drag: dropped %s on %s %s\n", NameOf(*t.GetNodeData<TDemoData>(node)).c_str(),
                        NameOf(*t.GetNodeData<TDemoData>(target)).c_str(),
                        mode == TDropMode::dmAbove   ? "before"
                        : mode == TDropMode::dmBelow ? "after"
                                                     : "child");
            if (attach == TATNodeAttachMode::amInsertAfter)
                target = node; // the next one follows it
        }
        std::fflush(stdout);
    };
    tree.OnExpanded = [](TBaseArbolixTree &t, PArbolixNode node) {
        std::printf("expanded: %s\n", NameOf(*t.GetNodeData<TDemoData>(node)).c_str());
        std::fflush(stdout);
    };
    tree.SetShowHint(true);
    tree.OnGetHint = [&tree](TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, TATHintLineBreakStyle &,
                             std::string &text) {
        text = tree.GetText(node, column);
        std::printf("tooltip: %s\n", text.c_str());
        std::fflush(stdout);
    };
    // Where the tree's client area is on the screen, once it has painted: "origin: X Y".
    bool originShown = false;
    tree.OnAfterPaint = [&](TBaseArbolixTree &, zendra::TZendraDrawingCanvas &) {
        if (originShown)
            return;
        originShown = true;
        const tvui::TPoint origin = tree.ClientToScreen({0, 0});
        std::printf("origin: %d %d\n", origin.X, origin.Y);
        std::fflush(stdout);
    };
    tree.SetRootNodeCount(parents);
    form.Show();
    tree.SetFocus();
    tvui::Application.Run();
    tree.OnInitNode = nullptr;
    tree.OnInitChildren = nullptr;
    tree.OnChange = nullptr;
    tree.OnFocusChanged = nullptr;
    tree.OnGetHint = nullptr;
    tree.OnAfterPaint = nullptr;
    tree.OnStateChange = nullptr;
    tree.OnGetPopupMenu = nullptr;
    tree.Header().PopupMenu = nullptr;
    tree.OnDragOver = nullptr;
    tree.OnDragDrop = nullptr;
    tree.OnExpanded = nullptr;
    return 0;
}
