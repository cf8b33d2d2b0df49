#include "mm/huge_page_file.h"

#include <fcntl.h>
#include <linux/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tvnt::internal {
namespace {

// A detached tmpfs instance (never attached to a path): huge pages always, no size limit.
int MakeHugeTmpfs() {
    int context = static_cast<int>(syscall(SYS_fsopen, "tmpfs", FSOPEN_CLOEXEC));
    if (context < 0)
        return -1;
    int mount = -1;
    if (syscall(SYS_fsconfig, context, FSCONFIG_SET_STRING, "huge", "always", 0) == 0 &&
        syscall(SYS_fsconfig, context, FSCONFIG_SET_STRING, "size", "0", 0) == 0 &&
        syscall(SYS_fsconfig, context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0)
        mount = static_cast<int>(syscall(SYS_fsmount, context, FSMOUNT_CLOEXEC, 0));
    close(context);
    return mount;
}

} // namespace

int MmOpenHugePageFile() {
    int mount = MakeHugeTmpfs();
    if (mount < 0)
        return -1;
    // The open file keeps the file system alive; the mount handle is not needed after.
    int fd = openat(mount, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    close(mount);
    return fd;
}

} // namespace tvnt::internal
