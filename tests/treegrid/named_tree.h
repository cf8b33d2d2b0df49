// A small named tree the selection, mouse and drag tests share.
#pragma once

#include "tree_fixture.h"

#include <map>
#include <string>

namespace arbolix_test {

using namespace arbolix;

// Top-level nodes A..E; B has the children B1 and B2 (expanded unless asked otherwise).
struct NamedTree : arbolix_test::WindowedTree {
    explicit NamedTree(uint32_t selection = toMultiSelect, bool expandB = true) {
        TreeOptions().SetSelectionOptions(selection);
        TreeOptions().SetAutoOptions(TreeOptions().AutoOptions() & ~toAutoSort);
        SetRootNodeCount(5);
        PArbolixNode run = RootNode()->FirstChild;
        for (const char *name : {"A", "B", "C", "D", "E"}) {
            Names[run] = name;
            run = run->NextSibling;
        }
        PArbolixNode b = Node("B");
        SetChildCount(b, 2);
        Names[b->FirstChild] = "B1";
        Names[b->LastChild] = "B2";
        if (expandB)
            ToggleNode(b);
        ClientWidth = 200;
        ClientHeight = 3 * static_cast<int32_t>(DefaultNodeHeight());
    }
    PArbolixNode Node(const std::string &name) {
        for (auto &[node, text] : Names)
            if (text == name)
                return node;
        return nullptr;
    }
    std::string Name(PArbolixNode node) { return node ? Names[node] : "-"; }
    // The selection in tree order as names joined by spaces.
    std::string SelectionText() {
        std::string text;
        for (PArbolixNode node : GetSortedSelection(false))
            text.append(text.empty() ? "" : " ").append(Name(node));
        return text;
    }
    std::map<PArbolixNode, std::string> Names;
};

} // namespace arbolix_test
