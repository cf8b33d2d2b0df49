// Actions: a caption, hint, shortcut, enabled and checked state and category shared by the menu
// items, tool buttons and buttons bound to them; Update handlers run when input goes idle and
// every 250 ms; Execute runs the action.
#pragma once

#include "components/controls/control.h"
#include "components/controls/keys.h"

#include <functional>
#include <string>
#include <vector>

namespace tvui {

class TActionList;
class TImageList;

class TAction {
public:
    explicit TAction(TActionList *list = nullptr);
    ~TAction();
    TAction(const TAction &) = delete;
    TAction &operator=(const TAction &) = delete;

    std::string Name;
    const std::string &GetCaption() const { return Caption; }
    void SetCaption(const std::string &caption);
    const std::string &GetHint() const { return Hint; }
    void SetHint(const std::string &hint);
    TShortCut GetShortCut() const { return Short; }
    void SetShortCut(TShortCut shortCut);
    bool GetEnabled() const { return Enabled; }
    void SetEnabled(bool enabled);
    bool GetChecked() const { return Checked; }
    void SetChecked(bool checked);
    bool GetVisible() const { return Visible; }
    void SetVisible(bool visible);
    int GetImageIndex() const { return ImageIndex; }
    void SetImageIndex(int index);
    std::string Category;
    // Checking one action of a group index above 0 unchecks the others of its list.
    int GroupIndex = 0;
    bool AutoCheck = false;

    // Runs OnExecute when the action is enabled after its update; false when it did not run.
    bool Execute();
    void Update();
    std::function<void(TAction &)> OnExecute, OnUpdate;

    // The clients bound to the action hear of every change.
    // freed runs when the action goes first.
    void AddClient(const void *client, std::function<void()> changed, std::function<void()> freed);
    void RemoveClient(const void *client);
    TActionList *GetList() const { return List; }
    TControlTexts GetTexts() { return {&Caption, &Hint, nullptr}; }
    void TextsChanged() { Changed(); }

private:
    friend class TActionList;
    void Changed();
    struct TClient {
        const void *Client;
        std::function<void()> OnChange, OnFree;
    };
    TActionList *List;
    std::string Caption, Hint;
    TShortCut Short = 0;
    bool Enabled = true, Checked = false, Visible = true;
    int ImageIndex = -1;
    std::vector<TClient> Clients;
};

class TActionList {
public:
    TActionList();
    ~TActionList();
    TActionList(const TActionList &) = delete;
    TActionList &operator=(const TActionList &) = delete;

    const std::vector<TAction *> &GetActions() const { return Actions; }
    // Runs every action's update handler (the idle and 250 ms rounds do this).
    void UpdateActions();
    // Executes the enabled action with this shortcut; true when one ran.
    bool IsShortCut(TShortCut shortCut);
    TImageList *Images = nullptr;

private:
    friend class TAction;
    std::vector<TAction *> Actions;
};

// A shortcut's text ("Ctrl+Shift+F1") for menus and hints.
std::string ShortCutToText(TShortCut shortCut);

} // namespace tvui
