// Nothing here has a shell to tell; the notices are recorded and every call succeeds (the
// library rolls letters back when one fails).
#include <mutex>

#include "shlobj.h"

namespace tvwin32 {
namespace {
std::mutex NoticesLock;
std::vector<ShellNotice> Notices;

void Record(ShellNotice notice) {
    std::lock_guard lock(NoticesLock);
    Notices.push_back(std::move(notice));
}

ITEMIDLIST SpecialFolder{};
} // namespace

std::vector<ShellNotice> TakeShellNotices() {
    std::lock_guard lock(NoticesLock);
    std::vector<ShellNotice> taken;
    taken.swap(Notices);
    return taken;
}

} // namespace tvwin32

using namespace tvwin32;

extern "C" void SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID) {
    ShellNotice notice;
    notice.EventId = wEventId;
    notice.Flags = uFlags;
    if ((uFlags & 0xFF) == SHCNF_PATHW && dwItem1)
        notice.Path = static_cast<const char16_t *>(dwItem1);
    Record(std::move(notice));
}

extern "C" HRESULT SHGetSpecialFolderLocation(HWND, int, LPITEMIDLIST *ppidl) {
    if (!ppidl)
        return E_FAIL;
    *ppidl = &SpecialFolder;
    return S_OK;
}

extern "C" void CoTaskMemFree(LPVOID) {} // the one item list is static

extern "C" long BroadcastSystemMessageW(DWORD, LPDWORD, UINT Msg, WPARAM wParam, LPARAM) {
    ShellNotice notice;
    notice.Message = Msg;
    notice.WParam = wParam;
    Record(std::move(notice));
    return 1;
}
