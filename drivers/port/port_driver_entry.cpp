// The one name the module exports: the service manager calls it to start tvport.
#include "bus_driver_entry.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                       PUNICODE_STRING registryPath) {
    return BusDriverEntry(driver, registryPath);
}
