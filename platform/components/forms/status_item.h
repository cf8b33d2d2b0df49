// An icon in the desktop's notification area: a StatusNotifierItem on the session bus where a
// watcher is on it (registered again whenever a watcher appears), the XEmbed tray where none is.
// Activate (a left click) calls OnClick; ContextMenu pops the menu up.
#pragma once

#include "menus.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tvui {

class TStatusItem {
public:
    // id: the item's identity (stable over runs); title: its name for the desktop.
    TStatusItem(std::string id, std::string title);
    ~TStatusItem();
    TStatusItem(const TStatusItem &) = delete;
    TStatusItem &operator=(const TStatusItem &) = delete;

    void SetVisible(bool visible);
    bool Visible() const;
    void SetToolTip(const std::string &text);
    // PNG files of one picture at several sizes; the desktop picks.
    void SetIcons(const std::vector<std::string> &pngs);

    // The bus name the item is exported under (empty when it is not).
    std::string BusName() const;
    // A watcher holds the item; or the XEmbed tray shows it instead.
    bool Registered() const;
    bool Embedded() const;

    TPopupMenu *PopupMenu = nullptr;
    std::function<void()> OnClick;

    struct TState;

private:
    std::unique_ptr<TState> State;
};

} // namespace tvui
