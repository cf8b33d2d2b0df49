/*
 * Builds the tray item from the title and its MD5, and passes a tip on only when it changes.
 */
#include "tray_icon.h"

#include "md5.h"

namespace mgr {

TTrayIcon::TTrayIcon(const std::string &title)
    : Title(title), Id(Md5Hex(title)), IconSize(GetOSUtil().GetMiniIconSize()), Item(Id, title) {}

void TTrayIcon::SetHint(const std::string &hint) {
    if (hint == HintText)
        return;
    HintText = hint;
    Item.SetToolTip(hint.empty() ? Title : hint);
}

} // namespace mgr
