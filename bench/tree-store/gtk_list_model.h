// The baseline's model: a GtkTreeModel of N flat rows that keeps nothing per row, as a virtual
// list does, so that what GtkTreeView spends per row is its own.
#pragma once

#include <gtk/gtk.h>

GtkTreeModel *NewFlatListModel(gint rows);
