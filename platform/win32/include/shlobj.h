// Shell calls the library makes: change notices (recorded, so tests can read them) and
// the administrator check.
#pragma once

#include <string>
#include <vector>

#include "minwindef.h"

#define SHCNE_DRIVEREMOVED 0x00000080L
#define SHCNE_DRIVEADD 0x00000100L
#define SHCNE_MEDIAINSERTED 0x00000020L
#define SHCNE_MEDIAREMOVED 0x00000040L
#define SHCNE_ASSOCCHANGED 0x08000000L
#define SHCNF_PATHW 0x0005
#define SHCNF_FLUSH 0x1000

typedef struct _ITEMIDLIST {
    BYTE Opaque[2];
} ITEMIDLIST, *LPITEMIDLIST;
typedef const ITEMIDLIST *LPCITEMIDLIST;
#define CSIDL_DESKTOP 0x0000
#define CSIDL_DRIVES 0x0011

#define WM_DEVICECHANGE 0x0219
#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define BSF_POSTMESSAGE 0x00000010
#define BSF_IGNORECURRENTTASK 0x00000002
#define BSM_APPLICATIONS 0x00000008

extern "C" {
void SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2);
HRESULT SHGetSpecialFolderLocation(HWND hwnd, int csidl, LPITEMIDLIST *ppidl);
void CoTaskMemFree(LPVOID pv);
long BroadcastSystemMessageW(DWORD flags, LPDWORD lpInfo, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL IsUserAnAdmin(void);
}

namespace tvwin32 {
// What the shell was told, in order: SHChangeNotify and BroadcastSystemMessageW calls.
struct ShellNotice {
    LONG EventId = 0; // SHChangeNotify event, or 0 for a broadcast
    UINT Flags = 0;
    std::u16string Path; // SHCNF_PATHW item 1
    UINT Message = 0;    // broadcast message
    WPARAM WParam = 0;
};
std::vector<ShellNotice> TakeShellNotices(); // returns and clears the record
} // namespace tvwin32
