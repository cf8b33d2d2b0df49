// TForm: a top-level window of the component library. Dialog or sizeable border, the title bar's
// close box, auto-size, centring on its owner or the screen and moving into the work area, shown
// in the task bar only without an owner, close query and close action, key preview, shortcuts of
// its menu and action lists, default and cancel buttons, and ShowModal with its modal result. Its
// children are placed from 96-DPI bounds scaled to the form's pixels per inch, which follow the
// screen's resolution. A form outlives its owner safely: the owner's end makes it forget it.
#pragma once

#include "components/controls/control.h"

#include <functional>
#include <string>
#include <vector>

namespace tvui {

class TActionList;
class TButton;
class TMainMenu;

using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
                       mrClose = 11;

enum class TFormBorderStyle { bsSizeable, bsDialog, bsSingle, bsNone };
enum class TPosition { poDesigned, poScreenCenter, poOwnerFormCenter, poMainFormCenter };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

class TForm : public TWinControl {
public:
    // owner: the form this one belongs to (stays above it; then not in the task bar).
    explicit TForm(TForm *owner = nullptr);
    ~TForm() override;

    // Null once the owner is destroyed.
    TForm *GetOwner() const { return Owner; }
    void SetCaption(const std::string &caption) override;

    TFormBorderStyle GetBorderStyle() const { return Border; }
    void SetBorderStyle(TFormBorderStyle style);
    // The title bar's system menu with its close box; without it the window offers none.
    bool GetSystemMenu() const;
    void SetSystemMenu(bool shown);
    TPosition Position = TPosition::poDesigned;
    bool KeyPreview = false;
    // The client size in 96-DPI units (the design's).
    void SetClientSize(int32_t width, int32_t height);
    // The form's resolution: the screen's, followed when it changes, unless set; a change
    // rescales the layout, then ResolutionChanged runs.
    int GetPixelsPerInch() const override { return PixelsPerInch; }
    void SetPixelsPerInch(int ppi);

    void Show();
    void Hide();
    // Asks OnCloseQuery, then does OnClose's action (hide by default; a modal form ends with
    // mrCancel unless a result was set).
    void Close();
    bool CloseQuery();
    // Shows the form modal to the active form and runs a nested loop until ModalResult is set or
    // the form closes; answers the result.
    TModalResult ShowModal();
    TModalResult GetModalResult() const { return ModalResult; }
    void SetModalResult(TModalResult result);
    bool IsModal() const { return Modal; }
    void BringToFront();
    bool Active() const;
    // The outer bounds on the screen, in pixels.
    TRect GetScreenBounds() const;
    // Moves the form so that it lies inside its monitor's work area.
    void MoveIntoWorkArea();

    // Enter clicks the default button, Escape the cancel button (unless the focused control
    // takes the key).
    TButton *DefaultButton = nullptr;
    TButton *CancelButton = nullptr;
    void SetMenu(TMainMenu *menu);
    TMainMenu *GetMenu() const { return Menu; }
    // Shortcuts of these lists' actions work while the form is active.
    void AddActionList(TActionList *list);
    void RemoveActionList(TActionList *list);
    const std::vector<TActionList *> &GetActionLists() const { return ActionLists; }

    std::function<void(bool &canClose)> OnCloseQuery;
    std::function<void(TCloseAction &action)> OnClose;
    TNotifyEvent OnShow, OnHide, OnActivate, OnDeactivate;
    // With KeyPreview, every key of the form comes here first; key 0 stops it.
    TKeyEvent OnKeyDown;

    // The layer's own: handles a key for the form (preview, shortcuts); true when taken.
    bool FormKeyDown(uint16_t key, TShiftState shift);
    bool DialogKey(uint16_t key);

protected:
    // After the layout took a new resolution.
    virtual void ResolutionChanged() {}

private:
    void Place();
    TForm *Owner;
    TFormBorderStyle Border = TFormBorderStyle::bsSizeable;
    int PixelsPerInch;
    TModalResult ModalResult = mrNone;
    bool Modal = false;
    TMainMenu *Menu = nullptr;
    std::vector<TActionList *> ActionLists;
    void *Box = nullptr;
};

} // namespace tvui
