/*
 * Wraps GIO calls that turn a path into a URI, open a URI, and ask the file manager to show files.
 * Failure comes back as an empty string or false, without the reason.
 */
#include "shell_services.h"

#include <gio/gio.h>

namespace tvui {

std::string FileUri(const std::string &path) {
    if (path.empty() || path[0] != '/')
        return {};
    gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

bool LaunchDefaultForUri(const std::string &uri) {
    if (uri.empty())
        return false;
    GError *error = nullptr;
    bool launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error)
        g_error_free(error);
    return launched;
}

bool ShowItemsInFileManager(const std::vector<std::string> &uris) {
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const std::string &uri : uris)
        g_variant_builder_add(&items, "s", uri.c_str());
    // g_variant_new consumes the builder and the call consumes the floating tuple, so neither is
    // freed here. The call blocks the calling thread for up to 5000 ms; a timeout or an error
    // gives a null reply.
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

} // namespace tvui
