// A FAT drive's folder: a FUSE file system of the machine's own mounted over the FAT
// driver's private mount, forwarding each call to it by path, so that programs may open,
// rewrite, truncate and rename files in place as on any other drive (see fat_layer_files.h
// for what the FAT driver cannot be given directly).
#pragma once

namespace tvhost {

// Runs the layer in the foreground until its folder is unmounted:
// PROGRAM UNDER SPOOL FOLDER [MOUNT-OPTIONS [DRIVER-DEVICE]], where DRIVER-DEVICE is the block
// device the FAT driver mounts, synced after it at each sync of a folder. Returns the
// process's exit code.
int RunFatLayer(int argc, char **argv);

} // namespace tvhost
