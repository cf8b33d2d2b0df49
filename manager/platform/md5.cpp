/*
 * Hashes with GLib, whose returned string is copied and then released with g_free.
 */
#include "md5.h"

#include <glib.h>

namespace mgr {

std::string Md5Hex(const std::string &bytes) {
    gchar *digest =
        g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
    std::string out = digest;
    g_free(digest);
    return out;
}

} // namespace mgr
