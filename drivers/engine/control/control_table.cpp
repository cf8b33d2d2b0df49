/*
 * Maps a control code to its handler through one constant table, searched from the top. The table
 * is fixed at compile time and needs no lock or setup. Serving another code takes a new row here,
 * and the handler must have the CtlHandler form.
 */
#include "control/control_table.h"

#include "control/control_handlers.h"
#include "protocol/control_codes.h"

namespace {

struct CtlTableEntry {
    ULONG code;
    CtlHandler handler;
};

constexpr CtlTableEntry kTable[] = {
    {IOCTL_TV_CREATE_IMAGE_FILE, CtlCreateImageFile},
    {IOCTL_TV_MOUNT_IMAGE, CtlMountImage},
    {IOCTL_TV_CREATE_MEMORY_VOLUME, CtlCreateMemoryVolume},
    {IOCTL_TV_UNMOUNT, CtlUnmount},
    {IOCTL_TV_SAVE_IMAGE, CtlSaveImage},
    {IOCTL_TV_GET_DEVICE_NAME, CtlGetDeviceName},
    {IOCTL_TV_REGISTER_CLIENT, CtlServeRegisterClient},
    {IOCTL_TV_QUERY_VOLUME, CtlQueryVolume},
    {IOCTL_TV_ENUM_VOLUMES, CtlEnumVolumes},
    {IOCTL_TV_SET_LINK, CtlSetLink},
    {IOCTL_TV_GET_IMAGE_PATH, CtlGetImageFilePath},
    {IOCTL_TV_SET_PROPERTIES, CtlSetProperties},
    {IOCTL_TV_ADD_AUTO_VOLUME, CtlAddAutoVolume},
    {IOCTL_TV_GET_AUTO_VOLUMES, CtlGetAutoVolumes},
    {IOCTL_TV_DELETE_AUTO_VOLUME, CtlDeleteAutoVolume},
    {IOCTL_TV_DELETE_ALL_AUTO_VOLUMES, CtlDeleteAllAutoVolumes},
    {IOCTL_TV_FORMAT_VOLUME, CtlFormatVolume},
    {IOCTL_TV_SET_FLUSH_STATE, CtlSetFlushState},
    {IOCTL_TV_RESIZE_VOLUME, CtlResizeVolume},
    {IOCTL_TV_GET_SETTINGS, CtlGetSettings},
    {IOCTL_TV_SET_SETTINGS, CtlSetSettings},
};

} // namespace

CtlHandler CtlFindHandler(ULONG code) {
    // The first match wins, so a code listed twice would only reach its upper row; otherwise the
    // order of rows has no effect.
    for (const CtlTableEntry &entry : kTable) {
        if (entry.code == code) {
            return entry.handler;
        }
    }
    return nullptr;
}
