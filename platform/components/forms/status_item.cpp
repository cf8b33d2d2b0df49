/*
 * Shows one icon in the notification area by one of two routes. Show exports an object on the
 * session bus and watches for the watcher's name; the watch's handlers then decide whether the
 * item is registered there or an embedded GtkStatusIcon stands in. Both routes end in the same
 * Activate and ContextMenu, which call back into the owner. The setters store texts and pictures
 * in TState whether or not the icon is visible, and the property getter reads them on demand, so a
 * signal need only announce a change.
 */
#include "status_item.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>

namespace tvui {
namespace {

constexpr const char *kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char *kPath = "/StatusNotifierItem";
constexpr const char *kInterface = "org.kde.StatusNotifierItem";
constexpr const char *kIntrospection = R"xml(<node><interface name="org.kde.StatusNotifierItem">
<property name="Category" type="s" access="read"/><property name="Id" type="s" access="read"/>
<property name="Title" type="s" access="read"/><property name="Status" type="s" access="read"/>
<property name="IconName" type="s" access="read"/><property name="IconPixmap" type="a(iiay)" access="read"/>
<property name="ToolTip" type="(sa(iiay)ss)" access="read"/><property name="ItemIsMenu" type="b" access="read"/>
<method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
<signal name="NewIcon"/><signal name="NewToolTip"/><signal name="NewTitle"/><signal name="NewStatus"><arg type="s"/></signal>
</interface></node>)xml";

// Shared by the items of the process and raised by each Show that reaches the bus, so hiding and
// showing an item gives it a fresh name.
std::atomic<int> NextItem{1};

struct TPixmap {
    int Width, Height;
    // Four bytes a pixel, alpha first, rows without padding: a 16 by 16 picture takes 16 * 16 * 4
    // = 1024 bytes.
    std::vector<guchar> Argb; // network byte order, as the protocol wants
};

} // namespace

struct TStatusItem::TState {
    TStatusItem *Owner = nullptr;
    std::string Id, Title, ToolTip, Name;
    std::vector<TPixmap> Pixmaps;
    // Holds one reference to each picture. SetIcons fills this in step with Pixmaps, so both are
    // empty or neither is.
    std::vector<GdkPixbuf *> Pictures;
    bool Visible = false, Registered = false;
    GDBusConnection *Bus = nullptr;
    GDBusNodeInfo *Node = nullptr;
    // Ids from GIO, where 0 means not held; Hide tests each before giving it back.
    guint Object = 0, OwnName = 0, Watch = 0;
    GtkStatusIcon *Embed = nullptr;

    // Builds a floating variant that the enclosing tuple or the property reply takes over, so
    // callers must not unref it.
    GVariant *PixmapsVariant() const {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
        for (const TPixmap &p : Pixmaps)
            g_variant_builder_add(&list, "(ii@ay)", p.Width, p.Height,
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.Argb.data(), p.Argb.size(), 1));
        return g_variant_builder_end(&list);
    }

    // Carries no value: a host reads the property again. While nothing is exported this does
    // nothing, and the stored value is read once the item is on the bus.
    void Emit(const char *signal) {
        if (Bus && Object)
            g_dbus_connection_emit_signal(Bus, nullptr, kPath, kInterface, signal, nullptr, nullptr);
    }

    // Repeating the same value does nothing, as Embed itself tells whether the icon exists.
    // Without a default display no icon is made.
    void ShowEmbedded(bool show) {
        if (show && !Embed && gdk_display_get_default()) {
            // The last picture is used, so the order given to SetIcons decides which size the tray
            // gets.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            Embed = Pictures.empty() ? gtk_status_icon_new_from_icon_name("drive-harddisk")
                                     : gtk_status_icon_new_from_pixbuf(Pictures.back());
            gtk_status_icon_set_title(Embed, Title.c_str());
            gtk_status_icon_set_tooltip_text(Embed, (ToolTip.empty() ? Title : ToolTip).c_str());
            G_GNUC_END_IGNORE_DEPRECATIONS
            g_signal_connect(
                Embed, "activate",
                G_CALLBACK(+[](GtkStatusIcon *, gpointer self) { static_cast<TState *>(self)->Activate(); }), this);
            // This signal brings a button and a time but no position, hence the fixed -1, -1.
            g_signal_connect(Embed, "popup-menu", G_CALLBACK(+[](GtkStatusIcon *, guint, guint, gpointer self) {
                                 static_cast<TState *>(self)->ContextMenu(-1, -1);
                             }),
                             this);
        } else if (!show && Embed) {
            // The handlers hold this as their data, so they are cut first: the icon would outlive
            // the unref if anything else held a reference.
            g_signal_handlers_disconnect_by_data(Embed, this);
            g_object_unref(Embed);
            Embed = nullptr;
        }
    }

    void Activate() {
        if (Owner->OnClick)
            Owner->OnClick();
    }
    void ContextMenu(int x, int y) {
        if (Owner->PopupMenu)
            Owner->PopupMenu->Popup(x, y);
    }

    // Runs each time the watcher's name gains an owner. The call does not block; its outcome
    // arrives in the callback within 5000 ms. An embedded icon stays up until the watcher accepts
    // the item, and an error or timeout puts it up if it is not there.
    void Register() {
        g_dbus_connection_call(
            Bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
            g_variant_new("(s)", Name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject *bus, GAsyncResult *result, gpointer self) {
                GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
                auto *state = static_cast<TState *>(self);
                if (reply) {
                    g_variant_unref(reply);
                    state->Registered = true;
                    state->ShowEmbedded(false);
                } else {
                    state->ShowEmbedded(state->Visible);
                }
                g_object_unref(bus); // the call's own reference, taken below
            },
            this);
        // Taken after the call yet in time, because GIO runs the callback from the main loop and
        // not before the call returns.
        g_object_ref(Bus);
    }

    // Needs the cleared state that Hide leaves, since it overwrites Bus, Node and the ids without
    // releasing them. SetVisible ensures this by ignoring a repeated value.
    void Show() {
        Bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // Without a bus there is no watch to bring up the embedded icon later, so it is shown at
        // once.
        if (!Bus) {
            ShowEmbedded(true);
            return;
        }
        Node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // One table can serve every item because its handlers capture nothing; the item's state
        // comes in as the user data given at registration.
        static const GDBusInterfaceVTable table = {
            +[](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
                GVariant *parameters, GDBusMethodInvocation *invocation, gpointer self) {
                auto *state = static_cast<TState *>(self);
                gint x = -1, y = -1;
                // Scroll passes an integer and a string, which the (ii) read below would not
                // match, so it is answered and left here.
                if (g_str_equal(method, "Scroll")) {
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                    return;
                }
                g_variant_get(parameters, "(ii)", &x, &y);
                // The reply is sent before acting, so the caller does not wait on whatever OnClick
                // or the menu does. SecondaryActivate gets this reply and nothing more.
                g_dbus_method_invocation_return_value(invocation, nullptr);
                if (g_str_equal(method, "Activate"))
                    state->Activate();
                else if (g_str_equal(method, "ContextMenu"))
                    state->ContextMenu(x, y);
            },
            +[](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *property, GError **,
                gpointer self) -> GVariant * {
                auto *state = static_cast<TState *>(self);
                if (g_str_equal(property, "Category"))
                    return g_variant_new_string("ApplicationStatus");
                if (g_str_equal(property, "Id"))
                    return g_variant_new_string(state->Id.c_str());
                if (g_str_equal(property, "Title"))
                    return g_variant_new_string(state->Title.c_str());
                if (g_str_equal(property, "Status"))
                    return g_variant_new_string("Active");
                // The themed name is offered only while there are no pixmaps; otherwise the host
                // is left to IconPixmap.
                if (g_str_equal(property, "IconName"))
                    return g_variant_new_string(state->Pixmaps.empty() ? "drive-harddisk" : "");
                if (g_str_equal(property, "IconPixmap"))
                    return state->PixmapsVariant();
                if (g_str_equal(property, "ItemIsMenu"))
                    return g_variant_new_boolean(FALSE);
                // The fields are icon name, icon pixmaps, title and text. The @ inserts the
                // finished pixmap variant as it is.
                if (g_str_equal(property, "ToolTip"))
                    return g_variant_new("(s@a(iiay)ss)", "", state->PixmapsVariant(), state->Title.c_str(),
                                         state->ToolTip.c_str());
                return nullptr;
            },
            nullptr,
            {}};
        // In process 4321 the first name is org.kde.StatusNotifierItem-4321-1 and the next ends in
        // -4321-2.
        Name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(NextItem++);
        // Exported before the name is requested and the watch is set, so the object can already
        // answer when a watcher hears of the item and reads its properties.
        Object = g_dbus_connection_register_object(Bus, kPath, Node->interfaces[0], &table, this, nullptr, nullptr);
        OwnName = g_bus_own_name_on_connection(Bus, Name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                               nullptr, nullptr);
        // A watcher that appears (also one restarted) gets the item; while none is there the
        // XEmbed tray shows it.
        Watch = g_bus_watch_name_on_connection(
            Bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection *, const gchar *, const gchar *, gpointer self) {
                static_cast<TState *>(self)->Register();
            },
            +[](GDBusConnection *, const gchar *, gpointer self) {
                // Also called soon after Show when nobody owns the watcher's name, which is how
                // the embedded icon first appears.
                auto *state = static_cast<TState *>(self);
                state->Registered = false;
                state->ShowEmbedded(state->Visible);
            },
            this, nullptr);
    }

    // Undoes Show after either of its outcomes: with no bus the ids are 0 and the pointers null,
    // so only the embedded icon goes.
    void Hide() {
        ShowEmbedded(false);
        if (Watch)
            g_bus_unwatch_name(Watch);
        if (OwnName)
            g_bus_unown_name(OwnName);
        if (Object)
            g_dbus_connection_unregister_object(Bus, Object);
        if (Node)
            g_dbus_node_info_unref(Node);
        // Released last, since unregistering the object still needs the connection.
        if (Bus)
            g_object_unref(Bus);
        Watch = OwnName = Object = 0;
        Node = nullptr;
        Bus = nullptr;
        Registered = false;
        Name.clear();
    }
};

TStatusItem::TStatusItem(std::string id, std::string title) : State(std::make_unique<TState>()) {
    // Stays valid for the state's whole life, because the item can be neither copied nor moved.
    State->Owner = this;
    State->Id = std::move(id);
    State->Title = std::move(title);
}

TStatusItem::~TStatusItem() {
    // Ends the watch, the export and the embedded icon while State still exists, as their handlers
    // point into it.
    SetVisible(false);
    for (GdkPixbuf *picture : State->Pictures)
        g_object_unref(picture);
}

void TStatusItem::SetVisible(bool visible) {
    if (visible == State->Visible)
        return;
    // Stored for the bus callbacks too, which read it later to decide whether the embedded icon
    // may show.
    State->Visible = visible;
    if (visible)
        State->Show();
    else
        State->Hide();
}

bool TStatusItem::Visible() const {
    return State->Visible;
}

void TStatusItem::SetToolTip(const std::string &text) {
    if (text == State->ToolTip)
        return;
    State->ToolTip = text;
    State->Emit("NewToolTip");
    // The embedded icon does not hear the bus signal and is updated directly; an empty text falls
    // back to the title, as in ShowEmbedded.
    if (State->Embed) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_tooltip_text(State->Embed, (text.empty() ? State->Title : text).c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

// Replaces the whole set. Data that does not decode is skipped, so fewer pictures than inputs may
// result, even none.
void TStatusItem::SetIcons(const std::vector<std::string> &pngs) {
    for (GdkPixbuf *picture : State->Pictures)
        g_object_unref(picture);
    State->Pictures.clear();
    State->Pixmaps.clear();
    for (const std::string &png : pngs) {
        // The stream reads the string's bytes in place, so it is dropped within the same pass of
        // the loop.
        GInputStream *stream = g_memory_input_stream_new_from_data(png.data(), (gssize)png.size(), nullptr);
        GdkPixbuf *picture = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
        g_object_unref(stream);
        if (!picture)
            continue;
        // Adding alpha makes a new picture, and the decoded one is then released; either way
        // exactly one reference goes into Pictures.
        GdkPixbuf *rgba = gdk_pixbuf_get_has_alpha(picture) ? picture : gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0);
        if (rgba != picture)
            g_object_unref(picture);
        State->Pictures.push_back(rgba);
        TPixmap pixmap{gdk_pixbuf_get_width(rgba), gdk_pixbuf_get_height(rgba), {}};
        const guchar *pixels = gdk_pixbuf_read_pixels(rgba);
        int stride = gdk_pixbuf_get_rowstride(rgba);
        for (int y = 0; y < pixmap.Height; ++y)
            for (int x = 0; x < pixmap.Width; ++x) {
                // Rows may be padded, hence the stride: with stride 64, pixel x = 2, y = 1 starts
                // at 64 + 8 = 72. RGBA becomes ARGB, so 255, 0, 0, 128 is stored as 128, 255, 0,
                // 0.
                const guchar *p = pixels + y * stride + x * 4;
                pixmap.Argb.insert(pixmap.Argb.end(), {p[3], p[0], p[1], p[2]});
            }
        State->Pixmaps.push_back(std::move(pixmap));
    }
    State->Emit("NewIcon");
    // If nothing decoded, an embedded icon keeps the picture it had.
    if (State->Embed && !State->Pictures.empty()) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_from_pixbuf(State->Embed, State->Pictures.back());
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

std::string TStatusItem::BusName() const {
    return State->Name;
}
bool TStatusItem::Registered() const {
    return State->Registered;
}
bool TStatusItem::Embedded() const {
    return State->Embed != nullptr;
}

} // namespace tvui
