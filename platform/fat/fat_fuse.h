// The FAT driver served over FUSE (libfuse3's low-level interface): each request of the
// kernel handed to the tree by inode number.
#pragma once

namespace tvfat {

// tellvane-fat [-o OPTIONS] DEVICE FOLDER: mounts the FAT volume on DEVICE at FOLDER and
// serves it in the foreground until it is unmounted; the volume is written out as an unmount
// leaves it before the program ends. OPTIONS: ro or rw, uid=, gid= and umask= (whose the
// files are shown to be), and what FUSE takes (allow_other, default_permissions, nodev,
// nosuid). Returns the exit code.
int RunFatDriver(int argc, char **argv);

} // namespace tvfat
