// The standard controls the manager's forms are built from, each over its GTK widget: buttons,
// speed buttons, labels, edits (plain, labelled, spin), combo boxes, check boxes, radio buttons,
// memos, group boxes, single-page notebooks and file-name edits.
#pragma once

#include "form.h"

#include "components/controls/control.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tvui {

class TAction;
class TImageList;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// Binds a control to an action: caption, hint, enabled, visible and checked follow it, a click
// executes it.
class TActionClient {
public:
    virtual ~TActionClient();
    TAction *GetAction() const { return Action; }
    void SetAction(TAction *action);

protected:
    virtual void ActionChanged() = 0;
    bool ExecuteAction();

private:
    TAction *Action = nullptr;
};

class TButton : public TControl, public TActionClient {
public:
    TButton();
    void SetCaption(const std::string &caption) override;
    // The form's Enter and Escape buttons.
    void SetDefault(bool isDefault);
    void SetCancel(bool isCancel);
    bool GetDefault() const { return Default; }
    bool GetCancel() const { return Cancel; }
    // A click sets the form's modal result to this (mrNone: nothing).
    TModalResult ModalResult = mrNone;
    // Presses the button as a click does: OnClick (or the action), then the modal result.
    void Click() override;

protected:
    void ActionChanged() override;

private:
    TForm *FormOf() const;
    bool Default = false, Cancel = false;
};

// A flat button that does not take the focus, with a caption or an image of an image list.
class TSpeedButton : public TButton {
public:
    TSpeedButton();
    void SetImage(TImageList *images, int index);
};

class TLabel : public TControl {
public:
    TLabel();
    void SetCaption(const std::string &caption) override;
    void SetBold(bool bold);
    // The text's colour: clDefault for the theme's, a system colour (followed when the theme
    // changes) or an RGB value.
    void SetFontColor(TColor color);
    TColor GetFontColor() const { return FontColor; }
    void SetWordWrap(bool wrap);
    void SetAlignment(TAlignment alignment);
    // The control a mnemonic of the caption focuses.
    void SetFocusControl(TControl *control);

    // The layer's own: the text's weight and colour applied again.
    void ApplyAttributes();

private:
    bool Bold = false;
    TColor FontColor = clDefault;
};

class TEdit : public TControl {
public:
    TEdit();
    std::string GetText() const;
    void SetText(const std::string &text);
    // A character shown in place of each typed one (0: the text shows).
    void SetPasswordChar(char c);
    // The grey text shown while the edit is empty.
    void SetTextHint(const std::string &hint);
    const std::string &GetTextHint() const { return TextHint; }
    void SetMaxLength(int length);
    void SetReadOnly(bool readOnly);
    // Some of the text is selected.
    bool HasSelection() const;
    TNotifyEvent OnChange;
    TControlTexts GetTexts() override { return {&Caption, &Hint, &TextHint}; }
    void TextsChanged() override;

protected:
    explicit TEdit(void *entry);

private:
    std::string TextHint;
};

// An edit with its label above it; the bounds are those of both.
class TLabeledEdit : public TEdit {
public:
    TLabeledEdit();
    void SetCaption(const std::string &caption) override; // the label's text
};

class TSpinEdit : public TControl {
public:
    TSpinEdit();
    void SetRange(int minValue, int maxValue);
    void SetIncrement(int step);
    int GetValue() const;
    void SetValue(int value);
    TNotifyEvent OnChange;
};

enum class TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TControl {
public:
    explicit TComboBox(TComboBoxStyle style = TComboBoxStyle::csDropDownList);
    TComboBoxStyle GetStyle() const { return Style; }
    // Items with a value each (the item data).
    void AddItem(const std::string &text, intptr_t data = 0);
    void Clear();
    size_t GetCount() const { return Items.size(); }
    const std::string &GetItem(size_t index) const { return Items[index].Text; }
    intptr_t GetItemData(size_t index) const { return Items[index].Data; }
    int GetItemIndex() const;
    void SetItemIndex(int index);
    // The edit's text (editable style), else the selected item's.
    std::string GetText() const;
    void SetText(const std::string &text);
    int DropDownCount = 20;
    TNotifyEvent OnChange, OnSelect;

private:
    struct TItem {
        std::string Text;
        intptr_t Data;
    };
    TComboBoxStyle Style;
    std::vector<TItem> Items;
};

class TCheckBox : public TControl, public TActionClient {
public:
    TCheckBox();
    void SetCaption(const std::string &caption) override;
    bool GetChecked() const;
    void SetChecked(bool checked);
    TNotifyEvent OnChange;

protected:
    explicit TCheckBox(void *button);
    void ActionChanged() override;
};

// Radio buttons with the same parent form one group.
class TRadioButton : public TCheckBox {
public:
    TRadioButton();

protected:
    void ParentChanged() override;
};

class TMemo : public TControl {
public:
    TMemo();
    std::vector<std::string> GetLines() const;
    void SetLines(const std::vector<std::string> &lines);
    std::string GetText() const;
    void SetText(const std::string &text);
    void SetWordWrap(bool wrap);
    void SetReadOnly(bool readOnly);
    TNotifyEvent OnChange;
};

class TGroupBox : public TWinControl {
public:
    TGroupBox();
    void SetCaption(const std::string &caption) override;
};

// A notebook of one page, its tab showing the caption; the page holds the children.
class TNotebook : public TWinControl {
public:
    TNotebook();
    void SetCaption(const std::string &caption) override;
};

enum class TDialogKind { dkOpen, dkSave };

// An edit for a file name with a browse button that opens the file dialog of its kind.
class TFileNameEdit : public TEdit {
public:
    TFileNameEdit();
    TDialogKind DialogKind = TDialogKind::dkOpen;
    // "JSON|*.json|All files|*.*"
    std::string Filter;
    std::string DefaultExt;
    std::string DialogTitle;
    std::string GetFileName() const { return GetText(); }
    void SetFileName(const std::string &name) { SetText(name); }
    // Runs the dialog as the browse button does; true when a file was chosen.
    bool Browse();
    TNotifyEvent OnAcceptFileName;
};

} // namespace tvui
