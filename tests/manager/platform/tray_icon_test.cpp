// The tray icon against a test StatusNotifierWatcher on a private session bus: the item
// registers, Activate clicks, ContextMenu opens the menu, a restarted watcher gets it again.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "display_test_support.h"
#include "md5.h"
#include "tray_icon.h"

namespace mgr {
namespace {

using tvui::testing::PumpUntil;

// Registering an object needs this description. Its single "s" argument is what lets the handler
// unpack "(&s)" directly, as GDBus refuses calls with other types.
constexpr const char *kWatcherXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
</interface></node>)xml";

// A watcher as the desktop's panel runs one: it records the items that register.
struct TTestWatcher {
    // Held from Start to Stop. Name is the id that g_bus_unown_name takes, not the bus name
    // itself.
    GDBusConnection *Bus = nullptr;
    GDBusNodeInfo *Node = nullptr;
    guint Object = 0, Name = 0;
    std::vector<std::string> Items;
    bool Owned = false;

    // Returns before the name is owned: the test has to pump until Owned is set. A later Start
    // after Stop begins with an empty Items.
    void Start(const std::string &address) {
        Items.clear();
        // A private connection, not the shared one of g_bus_get, so closing it in Stop takes away
        // the watcher alone and leaves the tray's connection open.
        Bus =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        ASSERT_NE(Bus, nullptr);
        Node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable table = {+[](GDBusConnection *, const gchar *, const gchar *, const gchar *,
                                                       const gchar *, GVariant *parameters,
                                                       GDBusMethodInvocation *invocation, gpointer self) {
                                                       const gchar *service = nullptr;
                                                       g_variant_get(parameters, "(&s)", &service);
                                                       // The string is borrowed from the message, and Items
                                                       // keeps its own copy.
                                                       static_cast<TTestWatcher *>(self)->Items.push_back(service);
                                                       g_dbus_method_invocation_return_value(invocation, nullptr);
                                                   },
                                                   nullptr,
                                                   nullptr,
                                                   {}};
        // Comes before the name request, so whoever sees the name appear can register at once.
        Object = g_dbus_connection_register_object(Bus, "/StatusNotifierWatcher", Node->interfaces[0], &table, this,
                                                   nullptr, nullptr);
        Owned = false;
        Name = g_bus_own_name_on_connection(
            Bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection *, const gchar *, gpointer self) { static_cast<TTestWatcher *>(self)->Owned = true; },
            nullptr, this, nullptr);
    }

    void Stop() {
        // Releasing the name is what tells the item that its watcher went; it needs the connection
        // that is closed further down.
        g_bus_unown_name(Name);
        g_dbus_connection_unregister_object(Bus, Object);
        g_dbus_node_info_unref(Node);
        g_dbus_connection_close_sync(Bus, nullptr, nullptr);
        g_object_unref(Bus);
        Bus = nullptr;
    }

    // Calls the item as the panel does; answers the reply (nullptr on an error).
    GVariant *Call(const std::string &item, const char *interface, const char *method, GVariant *parameters) {
        // Caller and item share this process, so the wait has to keep the events running instead
        // of blocking for the reply.
        GVariant *reply = nullptr;
        bool done = false;
        struct TWait {
            GVariant **Reply;
            bool *Done;
        } wait{&reply, &done};
        // Takes over a floating parameters value. The call gives up after 5000 ms, and the
        // callback then leaves the reply null.
        g_dbus_connection_call(
            Bus, item.c_str(), "/StatusNotifierItem", interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr,
            +[](GObject *bus, GAsyncResult *result, gpointer data) {
                auto *w = static_cast<TWait *>(data);
                *w->Reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
                *w->Done = true;
            },
            &wait);
        EXPECT_TRUE(PumpUntil([&] { return done; }));
        // Ownership passes to the caller, which unrefs the reply after its null check.
        return reply;
    }
};

class TrayIconTest : public ::testing::Test {
protected:
    // Runs once before the tests of this suite. The child sends its standard output into the pipe
    // and becomes the daemon, and the parent reads the address from there. Both environment
    // variables are set before the test creates its first toolkit object.
    static void SetUpTestSuite() {
        // A private bus before the toolkit first asks for the session's.
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        // In the child Daemon is 0. It calls _exit and not exit when the daemon cannot be run, so
        // that it does not run the test program's exit handlers.
        Daemon = ::fork();
        if (Daemon == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", (char *)nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        char c;
        // Stops at the newline after the address, or at end of file when the daemon never started,
        // which leaves Address empty for the test to report.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            Address += c;
        ::close(out[0]);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", Address.c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }
    static void TearDownTestSuite() {
        // Daemon stays 0 if the pipe could not be made and is -1 if fork failed; passing either to
        // kill would hit far more than one process.
        if (Daemon > 0) {
            ::kill(Daemon, SIGTERM);
            ::waitpid(Daemon, nullptr, 0);
        }
    }
    static inline pid_t Daemon = 0;
    static inline std::string Address;
};

TEST_F(TrayIconTest, TheItemRegistersAnswersClicksAndComesBackToANewWatcher) {
    ASSERT_FALSE(Address.empty()) << "dbus-daemon did not start";
    TVUI_NEED_DISPLAY();
    TTestWatcher watcher;
    watcher.Start(Address);
    // The tray is created only once the watcher's name is on the bus, so its first registration
    // has a watcher to go to.
    ASSERT_TRUE(PumpUntil([&] { return watcher.Owned; }));

    TTrayIcon tray("Tellvane Ardeno");
    EXPECT_EQ(tray.Identity(), Md5Hex("Tellvane Ardeno"));
    EXPECT_GT(tray.GetIconSize().Width, 0);
    int clicks = 0;
    tray.SetOnClick([&] { ++clicks; });
    tvui::TPopupMenu menu;
    menu.Items.Add("Exit");
    tray.SetPopupMenu(&menu);
    tray.SetHint("Tellvane Ardeno: 2 disks");
    std::vector<std::string> pngs;
    // Two sizes, so that the item has to publish a list of pictures and not a single one.
    for (int side : {16, 32}) {
        GdkPixbuf *picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
        // The value is RRGGBBAA, and the item publishes the alpha first: 0x11223344 goes in and 44
        // 11 22 33 is expected back.
        gdk_pixbuf_fill(picture, 0x11223344);
        gchar *bytes = nullptr;
        gsize length = 0;
        ASSERT_TRUE(gdk_pixbuf_save_to_buffer(picture, &bytes, &length, "png", nullptr, nullptr));
        pngs.emplace_back(bytes, length);
        // The PNG bytes were copied into pngs by length, as they may contain zeros, so the buffer
        // can go.
        g_free(bytes);
        g_object_unref(picture);
    }
    tray.SetIcons(pngs);
    tray.SetVisible(true);
    ASSERT_TRUE(PumpUntil([&] { return tray.StatusItem().Registered(); }));
    // The registered service must be the item's own bus name, and there must be no second entry.
    ASSERT_EQ(watcher.Items, std::vector<std::string>{tray.StatusItem().BusName()});
    std::string item = watcher.Items[0];

    GVariant *id = watcher.Call(item, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"));
    ASSERT_NE(id, nullptr);
    GVariant *value = nullptr;
    // The reply is a tuple around a variant; the unpacked value has a reference of its own to
    // release.
    g_variant_get(id, "(v)", &value);
    EXPECT_EQ(std::string(g_variant_get_string(value, nullptr)), tray.Identity());
    g_variant_unref(value);
    g_variant_unref(id);
    GVariant *icons = watcher.Call(item, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
    ASSERT_NE(icons, nullptr);
    gchar *listed = g_variant_print(icons, FALSE);
    // 16 px and 32 px, each pixel as A R G B: 0x44 0x11 0x22 0x33.
    EXPECT_NE(std::string(listed).find("(16, 16, [byte 0x44, 0x11, 0x22, 0x33"), std::string::npos) << listed;
    // Has no "byte" before the first number, since only the first element of the printed array
    // carries its type.
    EXPECT_NE(std::string(listed).find("(32, 32, [0x44"), std::string::npos);
    g_free(listed);
    g_variant_unref(icons);
    GVariant *tip = watcher.Call(item, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
    ASSERT_NE(tip, nullptr);
    gchar *printed = g_variant_print(tip, FALSE);
    EXPECT_NE(std::string(printed).find("Tellvane Ardeno: 2 disks"), std::string::npos) << printed;
    g_free(printed);
    g_variant_unref(tip);

    GVariant *reply = watcher.Call(item, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 5, 5));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    // Checked without pumping again, as the item handles the click before its answer arrives.
    EXPECT_EQ(clicks, 1);
    reply = watcher.Call(item, "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 40, 40));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    // Showing the menu may finish after the reply, so this one is polled.
    EXPECT_TRUE(PumpUntil([&] { return menu.Showing(); }));
    menu.Close();

    // The panel restarts: the item falls back to the XEmbed tray, then registers again.
    watcher.Stop();
    ASSERT_TRUE(PumpUntil([&] { return !tray.StatusItem().Registered(); }));
    EXPECT_TRUE(tray.StatusItem().Embedded());
    watcher.Start(Address);
    // Both conditions are needed: the size check shows that the new watcher, whose list began
    // empty, was the one told.
    ASSERT_TRUE(PumpUntil([&] { return tray.StatusItem().Registered() && watcher.Items.size() == 1; }));
    // The item kept its bus name across the restart, so it can be compared with the name saved at
    // the first registration.
    EXPECT_EQ(watcher.Items[0], item);
    EXPECT_FALSE(tray.StatusItem().Embedded());

    tray.SetVisible(false);
    // Hiding the icon gives up the bus name too. The watcher is stopped only after this check.
    EXPECT_TRUE(tray.StatusItem().BusName().empty());
    watcher.Stop();
}

} // namespace
} // namespace mgr
