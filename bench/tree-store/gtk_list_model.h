// The baseline's model: a GtkTreeModel of N flat rows that keeps nothing per row, as a virtual
// list does, so that what GtkTreeView spends per row is its own.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>

GtkTreeModel *NewFlatListModel(gint rows);
// N rows of `columns` text columns, each cell's text made when the view asks for it.
GtkTreeModel *NewTextListModel(gint rows, gint columns);
// The text of a cell: "Row 7" in the first column, "Cell 7.2" in the others.
void FormatCellText(char *text, size_t size, int row, int column);
