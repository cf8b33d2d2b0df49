// The session bus services against test peers on a private bus: the tray icon against a
// StatusNotifierWatcher (the item registers, Activate clicks, ContextMenu opens the menu, a
// restarted watcher gets it again), and revealing a file against a file manager.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "display_test_support.h"
#include "md5.h"
#include "os_util.h"
#include "tray_icon.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace mgr {
namespace {

using tvui::testing::PumpUntil;

// GDBus checks incoming calls against this description, so the handler in Start can unpack one
// string without testing the argument's type first.
constexpr const char *kWatcherXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
</interface></node>)xml";

// A watcher as the desktop's panel runs one: it records the items that register.
struct TTestWatcher {
    // Bus, Node, Object and Name are set by Start and released by Stop. The pair can run again on
    // the same watcher, which is how the test plays a panel restart.
    GDBusConnection *Bus = nullptr;
    GDBusNodeInfo *Node = nullptr;
    guint Object = 0, Name = 0;
    std::vector<std::string> Items;
    // Set from a main loop callback, so it turns true only while the test pumps events after Start
    // has returned.
    bool Owned = false;

    // Opens a connection of the watcher's own, so that on the bus it is a peer apart from the tray
    // icon. The handlers run on the main context of the calling thread: nothing is recorded unless
    // that thread pumps.
    void Start(const std::string &address) {
        Items.clear();
        // The message bus flag makes GDBus say hello to the daemon and get a unique name. Without
        // it the connection would be a plain peer link that cannot own a well-known name.
        Bus =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        ASSERT_NE(Bus, nullptr);
        Node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        // The lambdas capture nothing, so they convert to the C function pointers GDBus wants; the
        // watcher comes back through the user data pointer as self. The property callbacks are
        // null because the interface declares no properties.
        static const GDBusInterfaceVTable table = {+[](GDBusConnection *, const gchar *, const gchar *, const gchar *,
                                                       const gchar *, GVariant *parameters,
                                                       GDBusMethodInvocation *invocation, gpointer self) {
                                                       const gchar *service = nullptr;
                                                       // "&s" borrows the string from parameters instead of
                                                       // copying it; push_back then makes the copy that
                                                       // outlives the call.
                                                       g_variant_get(parameters, "(&s)", &service);
                                                       static_cast<TTestWatcher *>(self)->Items.push_back(service);
                                                       // A null value is the empty reply of a method
                                                       // without out arguments. The caller waits for this
                                                       // answer, and the call also gives up the invocation.
                                                       g_dbus_method_invocation_return_value(invocation, nullptr);
                                                   },
                                                   nullptr,
                                                   nullptr,
                                                   {}};
        // The object is exported before the name is requested, so a client that reacts to the
        // name's appearance already finds something to call.
        Object = g_dbus_connection_register_object(Bus, "/StatusNotifierWatcher", Node->interfaces[0], &table, this,
                                                   nullptr, nullptr);
        Owned = false;
        Name = g_bus_own_name_on_connection(
            Bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection *, const gchar *, gpointer self) { static_cast<TTestWatcher *>(self)->Owned = true; },
            nullptr, this, nullptr);
    }

    void Stop() {
        // Giving up the name comes first, while the connection is still open to carry the request;
        // the object, its description and the connection follow.
        g_bus_unown_name(Name);
        g_dbus_connection_unregister_object(Bus, Object);
        g_dbus_node_info_unref(Node);
        g_dbus_connection_close_sync(Bus, nullptr, nullptr);
        g_object_unref(Bus);
        Bus = nullptr;
    }

    // Calls the item as the panel does; answers the reply (nullptr on an error).
    GVariant *Call(const std::string &item, const char *interface, const char *method, GVariant *parameters) {
        // The item lives in this same process, so a blocking call could keep it from answering.
        // The call is therefore asynchronous, and the events are pumped until the callback has
        // run.
        GVariant *reply = nullptr;
        bool done = false;
        // A captureless callback gets a single data pointer, so the two locals it must fill travel
        // together in this struct.
        struct TWait {
            GVariant **Reply;
            bool *Done;
        } wait{&reply, &done};
        // The parameters may be a fresh g_variant_new value: the call takes over its floating
        // reference. With no reply type given, a reply of any signature is accepted, and after
        // 5000 ms without one the call ends in an error.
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
        // The caller owns the reply and must unref it; null means that the call failed, as the
        // error itself is not kept.
        return reply;
    }
};

// A file manager on a thread of its own (the call to it is synchronous): records ShowItems.
struct TTestFileManager {
    std::thread Thread;
    GMainLoop *Loop = nullptr;
    // Atomic because the manager's thread sets it while the test's thread polls it.
    std::atomic<bool> Ready{false};
    std::mutex Lock;
    std::vector<std::string> Shown;

    // The loop is made here and not on the thread, so that Loop is valid for Stop as soon as Start
    // returns. The connection is made on the thread, and the test has to wait for Ready.
    void Start(const std::string &address) {
        GMainContext *context = g_main_context_new();
        Loop = g_main_loop_new(context, FALSE);
        // The address is captured by value, since the thread may still read it after Start's
        // argument is gone.
        Thread = std::thread([this, address, context] {
            // GDBus delivers calls and name callbacks to the context that is the thread's default
            // when they are registered. Without this push they would go to the main context, which
            // cannot run while the test's thread sits in the synchronous call.
            g_main_context_push_thread_default(context);
            GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(
                R"xml(<node><interface name="org.freedesktop.FileManager1"><method name="ShowItems">
<arg name="uris" type="as" direction="in"/><arg name="startup" type="s" direction="in"/></method></interface></node>)xml",
                nullptr);
            static const GDBusInterfaceVTable table = {+[](GDBusConnection *, const gchar *, const gchar *,
                                                           const gchar *, const gchar *, GVariant *parameters,
                                                           GDBusMethodInvocation *invocation, gpointer self) {
                                                           auto *manager = static_cast<TTestFileManager *>(self);
                                                           GVariantIter *uris = nullptr;
                                                           const gchar *startup = nullptr, *uri = nullptr;
                                                           // "as" allocates an iterator that has to be freed
                                                           // below, while "&s" only borrows the startup string.
                                                           g_variant_get(parameters, "(as&s)", &uris, &startup);
                                                           std::lock_guard<std::mutex> guard(manager->Lock);
                                                           // With "&s" each uri points into the message and
                                                           // needs no free; Shown keeps copies.
                                                           while (g_variant_iter_loop(uris, "&s", &uri))
                                                               manager->Shown.push_back(uri);
                                                           g_variant_iter_free(uris);
                                                           g_dbus_method_invocation_return_value(invocation, nullptr);
                                                       },
                                                       nullptr,
                                                       nullptr,
                                                       {}};
            guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                             &table, this, nullptr, nullptr);
            // The name comes after the object, so Ready means that ShowItems can be called.
            guint name = g_bus_own_name_on_connection(
                bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                +[](GDBusConnection *, const gchar *, gpointer self) {
                    static_cast<TTestFileManager *>(self)->Ready = true;
                },
                nullptr, this, nullptr);
            // Blocks until Stop quits the loop. The clean-up below then runs on the thread that
            // made these objects, with its context still the default.
            g_main_loop_run(Loop);
            g_bus_unown_name(name);
            g_dbus_connection_unregister_object(bus, object);
            g_dbus_node_info_unref(node);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
            g_main_context_pop_thread_default(context);
        });
    }

    void Stop() {
        // Call this only after Ready was seen: Ready is set from inside the running loop, and a
        // quit that came before g_main_loop_run would be lost.
        g_main_loop_quit(Loop);
        // After the join no other thread touches Shown, so the test can read it without the lock.
        Thread.join();
        // Drops the reference from g_main_context_new; the loop holds its own and gives it up in
        // the next call.
        g_main_context_unref(g_main_loop_get_context(Loop));
        g_main_loop_unref(Loop);
    }
};

// A private bus for the whole program, made before any test opens the toolkit (which keeps the
// first session bus it is given).
class TPrivateBus : public ::testing::Environment {
public:
    // The daemon writes its address to standard output, which is the pipe here. If it cannot be
    // started, the child exits with 127, the pipe closes without a byte and Address stays empty,
    // which each test checks first.
    void SetUp() override {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        Daemon = ::fork();
        if (Daemon == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", (char *)nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        char c;
        // Reads byte by byte up to the newline. The parent has closed its own write end, so a
        // daemon that dies gives end of file instead of a read that hangs.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            Address += c;
        ::close(out[0]);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", Address.c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }
    void TearDown() override {
        // The check matters because kill with 0 or -1 would signal the process group or every
        // process it may reach. waitpid then reaps the daemon.
        if (Daemon > 0) {
            ::kill(Daemon, SIGTERM);
            ::waitpid(Daemon, nullptr, 0);
        }
    }
    static inline pid_t Daemon = 0;
    static inline std::string Address;
};

// The initialiser runs before main, which puts the environment in place before the tests start.
// GoogleTest owns the object and deletes it; the variable exists only to make the call.
[[maybe_unused]] ::testing::Environment *const kPrivateBus = ::testing::AddGlobalTestEnvironment(new TPrivateBus);

class PrivateBusTest : public ::testing::Test {
protected:
    const std::string &Address = TPrivateBus::Address;
};

TEST_F(PrivateBusTest, TheItemRegistersAnswersClicksAndComesBackToANewWatcher) {
    ASSERT_FALSE(Address.empty()) << "dbus-daemon did not start";
    TVUI_NEED_DISPLAY();
    TTestWatcher watcher;
    watcher.Start(Address);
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
    for (int side : {16, 32}) {
        GdkPixbuf *picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
        // gdk-pixbuf reads the fill as RRGGBBAA: red 0x11, green 0x22, blue 0x33, alpha 0x44. The
        // four differ so that a swapped channel shows in the IconPixmap check.
        gdk_pixbuf_fill(picture, 0x11223344);
        gchar *bytes = nullptr;
        gsize length = 0;
        ASSERT_TRUE(gdk_pixbuf_save_to_buffer(picture, &bytes, &length, "png", nullptr, nullptr));
        pngs.emplace_back(bytes, length);
        g_free(bytes);
        g_object_unref(picture);
    }
    tray.SetIcons(pngs);
    tray.SetVisible(true);
    ASSERT_TRUE(PumpUntil([&] { return tray.StatusItem().Registered(); }));
    // Comparing the whole list also proves that the item registered just once.
    ASSERT_EQ(watcher.Items, std::vector<std::string>{tray.StatusItem().BusName()});
    std::string item = watcher.Items[0];

    GVariant *id = watcher.Call(item, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"));
    ASSERT_NE(id, nullptr);
    GVariant *value = nullptr;
    // Get answers its value boxed in a variant. Unpacking "v" gives a new reference, so both value
    // and id are unreffed.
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
    // The printer names the type only on the first element of an array, so "byte" stands in the 16
    // px entry and not in this one.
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
    // The reply is sent after the click, so the count needs no further wait.
    EXPECT_EQ(clicks, 1);
    reply = watcher.Call(item, "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 40, 40));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    // The reply does not promise that the menu is already on the screen, hence the wait.
    EXPECT_TRUE(PumpUntil([&] { return menu.Showing(); }));
    menu.Close();

    // The panel restarts: the item falls back to the XEmbed tray, then registers again.
    watcher.Stop();
    ASSERT_TRUE(PumpUntil([&] { return !tray.StatusItem().Registered(); }));
    EXPECT_TRUE(tray.StatusItem().Embedded());
    watcher.Start(Address);
    // Start emptied Items, so an entry here is a new registration and not the one from before the
    // restart.
    ASSERT_TRUE(PumpUntil([&] { return tray.StatusItem().Registered() && watcher.Items.size() == 1; }));
    EXPECT_EQ(watcher.Items[0], item);
    EXPECT_FALSE(tray.StatusItem().Embedded());

    tray.SetVisible(false);
    EXPECT_TRUE(tray.StatusItem().BusName().empty());
    watcher.Stop();
}

TEST_F(PrivateBusTest, RevealingAFileAsksTheFileManagerToShowIt) {
    ASSERT_FALSE(Address.empty()) << "dbus-daemon did not start";
    TVUI_NEED_DISPLAY();
    TTestFileManager files;
    files.Start(Address);
    ASSERT_TRUE(PumpUntil([&] { return files.Ready.load(); }));
    // EXPECT and not ASSERT: Stop must still run, because destroying a joinable std::thread ends
    // the program.
    EXPECT_TRUE(GetOSUtil().RevealInExplorer("/srv/my disks/R ä.img"));
    files.Stop();
    // The path is escaped byte by byte in UTF-8: the space becomes %20 and ä, the bytes C3 A4,
    // becomes %C3%A4, while the slashes stay.
    EXPECT_EQ(files.Shown, std::vector<std::string>{"file:///srv/my%20disks/R%20%C3%A4.img"});
}

} // namespace
} // namespace mgr
