// tellvane-fat-layer: the folder of a FAT drive, started by the machine for each one.
#include "fat_layer.h"

int main(int argc, char **argv) {
    return tvhost::RunFatLayer(argc, argv);
}
