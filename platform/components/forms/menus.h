// Menus: items with sub-menus, shortcuts, check marks and auto-check radio groups, a default
// item, pictures from an image list, and actions; the main menu of a form and popup menus.
#pragma once

#include "std_controls.h"

#include "components/controls/keys.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tvui {

class TImageList;

class TMenuItem : public TActionClient {
public:
    TMenuItem();
    ~TMenuItem() override;

    // Adds a child item (the item owns it) and answers it.
    TMenuItem &Add(std::unique_ptr<TMenuItem> item);
    TMenuItem &Add(const std::string &caption, std::function<void()> onClick = nullptr);
    const std::vector<std::unique_ptr<TMenuItem>> &GetItems() const { return Items; }
    TMenuItem *GetParent() const { return Parent; }

    std::string Name;
    // "-" makes a separator.
    const std::string &GetCaption() const { return Caption; }
    void SetCaption(const std::string &caption);
    const std::string &GetHint() const { return Hint; }
    void SetHint(const std::string &hint) { Hint = hint; }
    TShortCut GetShortCut() const { return Short; }
    void SetShortCut(TShortCut shortCut);
    bool GetChecked() const { return Checked; }
    void SetChecked(bool checked);
    bool GetEnabled() const { return Enabled; }
    void SetEnabled(bool enabled);
    bool GetVisible() const { return Visible; }
    void SetVisible(bool visible);
    // The item shown in bold, the one a double click would choose.
    void SetDefault(bool isDefault);
    // Radio items of one group index and parent: checking one unchecks the others.
    void SetRadioItem(bool radio);
    bool GetRadioItem() const { return Radio; }
    bool AutoCheck = false;
    int GroupIndex = 0;
    // The picture shown before the caption; with a list, an index without a picture keeps its
    // place empty, so captions line up. An item bound to an action takes the action's image from
    // its action list's images.
    void SetImage(TImageList *images, int index);
    int GetImageIndex() const { return ImageIndex; }

    // As a click does: auto-check, then the action or OnClick.
    void Click();
    TNotifyEvent OnClick;
    // Runs the enabled, visible item below with this shortcut; true when one ran.
    bool IsShortCut(TShortCut shortCut);

    TControlTexts GetTexts() { return {&Caption, &Hint, nullptr}; }
    void TextsChanged();

    // The layer's own: the item's GtkMenuItem, made on first use.
    void *NativeItem();

protected:
    void ActionChanged() override;

private:
    void Rebuild();
    void Sync();
    void *SubMenu();
    std::string Caption, Hint;
    TShortCut Short = 0;
    bool Checked = false, Enabled = true, Visible = true, Default = false, Radio = false;
    TImageList *Images = nullptr;
    int ImageIndex = -1;
    std::vector<std::unique_ptr<TMenuItem>> Items;
    TMenuItem *Parent = nullptr;
    void *Widget = nullptr;
    void *Menu = nullptr;
    bool Syncing = false;
    // The root of a main menu: its items go into the form's menu bar, not a sub-menu.
    friend class TMainMenu;
    bool BarRoot = false;
    void *Bar = nullptr;
};

class TMainMenu {
public:
    TMainMenu();
    ~TMainMenu();
    TMenuItem Items; // the top-level items are its children
    bool IsShortCut(TShortCut shortCut) { return Items.IsShortCut(shortCut); }
    // The layer's own: TForm places and removes the menu bar.
    void AttachToForm(TForm &form, void *box);
    void DetachFromForm();

private:
    TForm *Form = nullptr;
};

class TPopupMenu {
public:
    TPopupMenu() = default;
    TMenuItem Items;
    // The control that showed the menu last (its handlers read it); not owned.
    TControl *PopupComponent = nullptr;
    // Shows the menu at a screen point (the mouse's when both are -1).
    void Popup(int32_t x = -1, int32_t y = -1);
    void Close();
    bool Showing() const;
    TNotifyEvent OnPopup, OnClose;
};

} // namespace tvui
