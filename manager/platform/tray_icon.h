// The manager's icon in the notification area: identified to the desktop by the MD5 of its
// title, with the tip, the pictures, the tray menu and a click that shows the main window.
#pragma once

#include "os_util.h"

#include "components/forms/status_item.h"

#include <string>
#include <vector>

namespace mgr {

class TTrayIcon {
public:
    explicit TTrayIcon(const std::string &title);

    void SetVisible(bool visible) { Item.SetVisible(visible); }
    bool Visible() const { return Item.Visible(); }
    // The tip; the title when empty. Setting the same tip again tells the desktop nothing.
    void SetHint(const std::string &hint);
    const std::string &Hint() const { return HintText; }
    // The picture at the sizes the resources hold (16 to 64 px), as PNG files.
    void SetIcons(const std::vector<std::string> &pngs) { Item.SetIcons(pngs); }
    TIconSize GetIconSize() const { return IconSize; }
    const std::string &Identity() const { return Id; }

    void SetPopupMenu(tvui::TPopupMenu *menu) { Item.PopupMenu = menu; }
    void SetOnClick(std::function<void()> click) { Item.OnClick = std::move(click); }
    tvui::TStatusItem &StatusItem() { return Item; }

private:
    std::string Title, Id, HintText;
    TIconSize IconSize;
    tvui::TStatusItem Item;
};

} // namespace mgr
