// Telling the shell and the running applications that a drive arrived or left.
#include "tvapi_internal.h"

// Shell and broadcast values the Win32 subset does not name yet.
#ifndef SHCNE_UPDATEDIR
#define SHCNE_UPDATEDIR 0x00001000L
#endif
#ifndef SHCNF_IDLIST
#define SHCNF_IDLIST 0x0000
#endif
#ifndef SHCNF_FLUSHNOWAIT
#define SHCNF_FLUSHNOWAIT 0x3000
#endif
#ifndef BSF_NOHANG
#define BSF_NOHANG 0x00000008
#endif
#ifndef BSF_FORCEIFHUNG
#define BSF_FORCEIFHUNG 0x00000020
#endif
#ifndef BSF_NOTIMEOUTIFNOTHUNG
#define BSF_NOTIMEOUTIFNOTHUNG 0x00000040
#endif
#ifndef BSM_ALLDESKTOPS
#define BSM_ALLDESKTOPS 0x00000010
#endif
#ifndef DBT_DEVTYP_VOLUME
#define DBT_DEVTYP_VOLUME 0x00000002
#endif

namespace tvapi {
namespace {

// The system's DEV_BROADCAST_VOLUME.
struct DriveNotice {
    DWORD Size;
    DWORD DeviceType;
    DWORD Reserved;
    // One bit per drive letter, with A in bit 0.
    DWORD UnitMask;
    WORD Flags;
};
// The members take 18 bytes and alignment pads them to 20. The size matters because it is also
// sent in the Size field.
static_assert(sizeof(DriveNotice) == 20);

} // namespace

// Tells the shell first, then broadcasts WM_DEVICECHANGE; the result reflects only the broadcast.
// The letter must be upper case A to Z, because the unit mask is computed from its distance to A.
bool ShellNotifyDrive(WCHAR letter, bool arrived) {
    WCHAR root[] = {letter, u':', u'\\', 0};
    SHChangeNotify(arrived ? SHCNE_DRIVEADD : SHCNE_DRIVEREMOVED, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, root, nullptr);
    LPITEMIDLIST computer = nullptr;
    if (SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer) == S_OK && computer) {
        // Also has the shell refresh the computer folder, named here by item list instead of path.
        // The list belongs to this function, which frees it afterwards.
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST | SHCNF_FLUSHNOWAIT, computer, nullptr);
        CoTaskMemFree(computer);
    }
    // For D the shift is 3, giving a mask of 8.
    DriveNotice notice{sizeof(DriveNotice), DBT_DEVTYP_VOLUME, 0, 1u << (letter - u'A'), 0};
    WPARAM kind = arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    DWORD everywhere = BSM_APPLICATIONS | BSM_ALLDESKTOPS;
    const DWORD flags = BSF_NOHANG | BSF_FORCEIFHUNG | BSF_NOTIMEOUTIFNOTHUNG;
    // Reaching all desktops takes a privilege that ordinary processes lack, so a result of 0 or
    // below leads to a second broadcast without BSM_ALLDESKTOPS. The call can write to its
    // recipients argument, hence a fresh variable for the retry.
    if (BroadcastSystemMessageW(flags, &everywhere, WM_DEVICECHANGE, kind, (LPARAM)&notice) > 0)
        return true;
    DWORD applications = BSM_APPLICATIONS;
    return BroadcastSystemMessageW(flags, &applications, WM_DEVICECHANGE, kind, (LPARAM)&notice) > 0;
}

} // namespace tvapi
