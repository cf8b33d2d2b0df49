// tellvane-fat: the FAT file-system driver, started by the machine for each FAT drive.
#include "fat_fuse.h"

int main(int argc, char **argv) {
    return tvfat::RunFatDriver(argc, argv);
}
