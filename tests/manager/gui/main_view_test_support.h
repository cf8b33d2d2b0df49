// What the main window's tests share: finding a disk's row and clicking it as a person would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_test_support.h"
#include "main_view.h"

namespace mgr::testing {

// The row of the list that shows the disk.
inline arbolix::PArbolixNode RowOf(TfmMainView &view, const TUserVolume &disk) {
    auto &list = view.DiskList();
    for (arbolix::PArbolixNode node = list.GetFirst(); node; node = list.GetNext(node))
        if (view.VolumeOfNode(node) == &disk)
            return node;
    return nullptr;
}

// Moves the pointer to a point of the screen, through a point beside it so that the toolkit
// sees it arrive, then runs the rest of an xdotool command there.
inline bool XDoToolAt(tvui::TPoint p, const std::string &then) {
    const std::string near = std::to_string(p.X + 1) + " " + std::to_string(p.Y + 1);
    const std::string at = std::to_string(p.X) + " " + std::to_string(p.Y);
    return XDoTool("mousemove --sync " + near + " mousemove --sync " + at + " " + then);
}

// Clicks the disk's row (button 3 for the pop-up menu), and waits until the list has selected
// it alone.
inline void ClickRow(TfmMainView &view, const TUserVolume &disk, int button = 1) {
    arbolix::PArbolixNode row = RowOf(view, disk);
    ASSERT_NE(row, nullptr);
    auto &list = view.DiskList();
    ASSERT_TRUE(PumpUntil([&] { return list.HandleAllocated() && gtk_widget_get_mapped(view.Native().Outer); }));
    const tvui::TRect cell = list.GetDisplayRect(row, dcFileSystem, false);
    ASSERT_TRUE(XDoToolAt(list.ClientToScreen({cell.Left + cell.Width() / 2, cell.Top + cell.Height() / 2}),
                          "click " + std::to_string(button)));
    ASSERT_TRUE(PumpUntil([&] {
        const std::vector<TUserVolume *> selected = view.SelectedVolumes();
        return selected.size() == 1 && selected[0] == &disk;
    }));
}

} // namespace mgr::testing
