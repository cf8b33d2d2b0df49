// The layer's container widget: a GtkFixed whose children are placed at the rectangles their
// owner's layout (TWinControl::AlignControls) gives, and whose natural size is the owner's
// preferred client size.
#include "control.h"
#include "native.h"

namespace tvui {

struct TControlAccess {
    static void Place(TControl &c, const TRect &r) { c.Place(r); }
};

} // namespace tvui

using tvui::TControl;
using tvui::TWinControl;

// GObject needs the parent instance as the first member, so that a pointer to the box is also a
// valid GtkFixed pointer. Owner is a plain pointer: the box neither owns nor references the
// control.
struct TvLayoutBox {
    GtkFixed Parent;
    TWinControl *Owner;
};
struct TvLayoutBoxClass {
    GtkFixedClass ParentClass;
};

// Generates tv_layout_box_get_type and expects tv_layout_box_class_init and tv_layout_box_init
// under exactly these names.
G_DEFINE_TYPE(TvLayoutBox, tv_layout_box, GTK_TYPE_FIXED)

namespace {

TvLayoutBox *Box(GtkWidget *w) {
    return G_TYPE_CHECK_INSTANCE_CAST(w, tv_layout_box_get_type(), TvLayoutBox);
}

void LayoutBoxAllocate(GtkWidget *widget, GtkAllocation *allocation) {
    gtk_widget_set_allocation(widget, allocation);
    if (gtk_widget_get_has_window(widget) && gtk_widget_get_realized(widget))
        gdk_window_move_resize(gtk_widget_get_window(widget), allocation->x, allocation->y, allocation->width,
                               allocation->height);
    TWinControl *owner = Box(widget)->Owner;
    if (!owner)
        return;
    // Layout runs before the loop because the loop reads the bounds it sets; in the other order
    // the children would get their previous rectangles.
    owner->AlignControls({allocation->width, allocation->height});
    // A widget without its own GdkWindow is allocated in its parent window's coordinates, so the
    // box's origin is added: in a box at x 10, a child with Left 5 goes to 15, but to 5 when the
    // box has a window.
    int ox = gtk_widget_get_has_window(widget) ? 0 : allocation->x;
    int oy = gtk_widget_get_has_window(widget) ? 0 : allocation->y;
    for (TControl *child : owner->GetControls()) {
        GtkWidget *w = child->Native().Outer;
        if (!w || !gtk_widget_get_visible(w))
            continue;
        // GTK asks for a size request before an allocation.
        GtkRequisition minimum;
        gtk_widget_get_preferred_size(w, &minimum, nullptr);
        tvui::TRect r = child->GetBoundsRect();
        // A collapsed rectangle still gets one pixel a side, since GTK warns about negative sizes.
        GtkAllocation a{ox + r.Left, oy + r.Top, std::max(r.Width(), 1), std::max(r.Height(), 1)};
        gtk_widget_size_allocate(w, &a);
    }
}

void LayoutBoxPreferredWidth(GtkWidget *widget, gint *minimum, gint *natural) {
    TWinControl *owner = Box(widget)->Owner;
    int w = owner ? owner->GetPreferredClientSize().Width : 0;
    *minimum = *natural = w;
}

void LayoutBoxPreferredHeight(GtkWidget *widget, gint *minimum, gint *natural) {
    TWinControl *owner = Box(widget)->Owner;
    int h = owner ? owner->GetPreferredClientSize().Height : 0;
    *minimum = *natural = h;
}

} // namespace

static void tv_layout_box_class_init(TvLayoutBoxClass *c) {
    GtkWidgetClass *w = GTK_WIDGET_CLASS(c);
    w->size_allocate = LayoutBoxAllocate;
    w->get_preferred_width = LayoutBoxPreferredWidth;
    w->get_preferred_height = LayoutBoxPreferredHeight;
}

static void tv_layout_box_init(TvLayoutBox *box) {
    box->Owner = nullptr;
}

namespace tvui {

// The cast is unchecked, so owner must really be a TWinControl, and it must outlive any size
// request or allocation of the box.
GtkWidget *LayoutBoxNew(TControl *owner) {
    GtkWidget *w = GTK_WIDGET(g_object_new(tv_layout_box_get_type(), nullptr));
    Box(w)->Owner = static_cast<TWinControl *>(owner);
    return w;
}

} // namespace tvui
