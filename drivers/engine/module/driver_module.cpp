// tvengine as the system loads it: DriverEntry is the module's one exported name.
#include "startup/engine_globals.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                       PUNICODE_STRING registryPath) {
    return EngDriverEntry(driver, registryPath);
}
