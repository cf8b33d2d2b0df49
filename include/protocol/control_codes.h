// The engine control device and its device-control codes. Every code is a buffered,
// any-access code of device type 0x22; the function numbers are fixed by the protocol.
#pragma once

#include "nt/types.h"

#define TV_CONTROL_DEVICE_NAME u"\\Device\\TellvaneVolume"
#define TV_CONTROL_LINK_NAME u"\\??\\TellvaneVolume"
#define TV_CONTROL_USER_PATH u"\\\\.\\TellvaneVolume"
// SYSTEM, administrators and built-in users each get full access, so opening the device does not
// tell users from administrators; that is left to per-code rules such as TvControlCodeIsGated.
#define TV_CONTROL_DEVICE_SDDL u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;BU)"

// Device type 0x22, METHOD_BUFFERED (0), FILE_ANY_ACCESS (0).
constexpr ULONG TvControlCode(ULONG function) {
    // The method (bits 0 and 1) and the access (bits 14 and 15) stay 0 while function is below
    // 0x1000. For 0x801 the shift gives 0x2004, and 0x220000 on top makes 0x222004.
    return (0x22u << 16) | (function << 2);
}

// The first five values equal those of TvPortControlCode in port_interface.h, so a code has a
// meaning only together with the device it is sent to.
enum TvControlCodeValue : ULONG {
    IOCTL_TV_CREATE_IMAGE_FILE = 0x222004,
    IOCTL_TV_MOUNT_IMAGE = 0x222008,
    IOCTL_TV_CREATE_MEMORY_VOLUME = 0x22200C,
    IOCTL_TV_UNMOUNT = 0x222010,
    IOCTL_TV_SAVE_IMAGE = 0x222014,
    IOCTL_TV_GET_DEVICE_NAME = 0x222018,
    IOCTL_TV_REGISTER_CLIENT = 0x22201C,
    IOCTL_TV_QUERY_VOLUME = 0x222020,
    IOCTL_TV_ENUM_VOLUMES = 0x222024,
    IOCTL_TV_SET_LINK = 0x222028,
    IOCTL_TV_GET_IMAGE_PATH = 0x22202C,
    IOCTL_TV_SET_PROPERTIES = 0x222030,
    IOCTL_TV_ADD_AUTO_VOLUME = 0x222034,
    IOCTL_TV_GET_AUTO_VOLUMES = 0x222038,
    IOCTL_TV_DELETE_AUTO_VOLUME = 0x22203C,
    IOCTL_TV_DELETE_ALL_AUTO_VOLUMES = 0x222040,
    IOCTL_TV_FORMAT_VOLUME = 0x222044,
    IOCTL_TV_SET_FLUSH_STATE = 0x222048,
    IOCTL_TV_RESIZE_VOLUME = 0x22204C,
    IOCTL_TV_GET_SETTINGS = 0x222088,
    IOCTL_TV_SET_SETTINGS = 0x22208C,
};

// Checks each literal above against its function number at compile time, so a mistyped digit stops
// the build; a new code needs its own line here.
static_assert(IOCTL_TV_CREATE_IMAGE_FILE == TvControlCode(0x801));
static_assert(IOCTL_TV_MOUNT_IMAGE == TvControlCode(0x802));
static_assert(IOCTL_TV_CREATE_MEMORY_VOLUME == TvControlCode(0x803));
static_assert(IOCTL_TV_UNMOUNT == TvControlCode(0x804));
static_assert(IOCTL_TV_SAVE_IMAGE == TvControlCode(0x805));
static_assert(IOCTL_TV_GET_DEVICE_NAME == TvControlCode(0x806));
static_assert(IOCTL_TV_REGISTER_CLIENT == TvControlCode(0x807));
static_assert(IOCTL_TV_QUERY_VOLUME == TvControlCode(0x808));
static_assert(IOCTL_TV_ENUM_VOLUMES == TvControlCode(0x809));
static_assert(IOCTL_TV_SET_LINK == TvControlCode(0x80A));
static_assert(IOCTL_TV_GET_IMAGE_PATH == TvControlCode(0x80B));
static_assert(IOCTL_TV_SET_PROPERTIES == TvControlCode(0x80C));
static_assert(IOCTL_TV_ADD_AUTO_VOLUME == TvControlCode(0x80D));
static_assert(IOCTL_TV_GET_AUTO_VOLUMES == TvControlCode(0x80E));
static_assert(IOCTL_TV_DELETE_AUTO_VOLUME == TvControlCode(0x80F));
static_assert(IOCTL_TV_DELETE_ALL_AUTO_VOLUMES == TvControlCode(0x810));
static_assert(IOCTL_TV_FORMAT_VOLUME == TvControlCode(0x811));
static_assert(IOCTL_TV_SET_FLUSH_STATE == TvControlCode(0x812));
static_assert(IOCTL_TV_RESIZE_VOLUME == TvControlCode(0x813));
static_assert(IOCTL_TV_GET_SETTINGS == TvControlCode(0x822));
static_assert(IOCTL_TV_SET_SETTINGS == TvControlCode(0x823));

// Codes that change volumes, images or auto volumes: refused to ordinary users while
// "AllowUserAccess" is 0. IOCTL_TV_SET_SETTINGS is not among them: it always needs an
// administrator.
constexpr bool TvControlCodeIsGated(ULONG code) {
    switch (code) {
    case IOCTL_TV_CREATE_IMAGE_FILE:
    case IOCTL_TV_MOUNT_IMAGE:
    case IOCTL_TV_CREATE_MEMORY_VOLUME:
    case IOCTL_TV_UNMOUNT:
    case IOCTL_TV_SAVE_IMAGE:
    case IOCTL_TV_SET_LINK:
    case IOCTL_TV_SET_PROPERTIES:
    case IOCTL_TV_ADD_AUTO_VOLUME:
    case IOCTL_TV_DELETE_AUTO_VOLUME:
    case IOCTL_TV_DELETE_ALL_AUTO_VOLUMES:
    case IOCTL_TV_FORMAT_VOLUME:
    case IOCTL_TV_SET_FLUSH_STATE:
    case IOCTL_TV_RESIZE_VOLUME:
        return true;
    // Queries, client registration and unknown codes end here, and so does IOCTL_TV_SET_SETTINGS,
    // so false does not mean that anyone may send the code. A new code that changes volumes must
    // be listed above, or it counts as ungated.
    default:
        return false;
    }
}
