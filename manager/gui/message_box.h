// The manager's message box: a modal form built in code around an HTML view (the body with the
// kind's SVG icon), with optional radio options, labelled text inputs and a check box, and a row
// of buttons the caller names; Enter and Escape choose the default and cancel buttons, a caller's
// validation keeps the box open with an error, Ctrl+C copies the box as text. A new resolution
// lays the page out again; an owner destroyed while the box is up is forgotten. Shown from the
// main thread only; answers the index of the button that closed it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "form_html_view.h"

#include "components/forms/form.h"
#include "components/forms/std_controls.h"

namespace mgr {

enum TBoxKind : uint8_t {
    bkInformation,
    bkWarning,
    bkError,
    bkQuestion,
    bkSuccess,
    bkSecurity,
    bkPassword,
    bkDelete,
    bkUpdate,
    bkStop,
    bkTip,
    bkNotification,
    bkSave,
    bkSettings,
    bkAdd,
    bkPlain,
};
constexpr int kBoxKindCount = bkPlain + 1;

using TBoxStrings = std::vector<std::string>;

struct TBoxInput {
    std::string Caption; // a label above the input; none when empty
    std::string Value;
    bool Password = false;
};

struct TBoxSpec {
    TBoxKind Kind = bkInformation;
    std::string Caption; // empty: the setup's Title, else the application's
    std::string Text;    // HTML
    std::string Icon;    // an image address in place of the kind's icon
    TBoxStrings Options;
    std::vector<TBoxInput> Inputs;
    std::string CheckText;
    TBoxStrings Buttons;
    int32_t DefaultButton = -1, CancelButton = -1;
    int32_t OptionIndex = -1;
    bool Checked = false;
};

struct TBoxResult {
    int32_t Button = -1;
    int32_t Option = -1;
    TBoxStrings Values;
    bool Checked = false;
};

// True accepts the result; false keeps the box open with message (or a default text) shown and
// the input at focusIndex focused.
using TBoxValidate = std::function<bool(const TBoxResult &result, std::string &message, int &focusIndex)>;

struct TBoxSetup {
    std::string Title;
    std::function<std::string(const std::string &)> TranslateHook;
    // A link clicked in a box; without it only the program's own links open (BoxLinkAllowed).
    std::function<void(const std::string &url)> OnLink;
    int ColorScheme = 0; // 0 the system's dark test, 1 light, 2 dark
    std::string ExtraCss;
    std::array<std::string, kBoxKindCount> Icons;
    std::string ButtonSuffix;
};
TBoxSetup &BoxSetup();

// "msgbox-" + the kind's word; empty for bkPlain.
std::string BoxIconName(TBoxKind kind);
// The icon's img element ("" for bkPlain without an address).
std::string BoxIconHtml(TBoxKind kind, const std::string &icon);
// A link a box opens by itself: an "ardeno:" link, or a file inside the program's own folder.
bool BoxLinkAllowed(const std::string &url);
// The web address behind one of the program's "ardeno:" links (the site, the support page); empty
// for another.
std::string ArdenoLinkTarget(const std::string &url);
// Opens an allowed link: "ardeno:" ones through the program's link table, files with the shell.
void OpenBoxLink(const std::string &url);

// The body view: fits its height up to a maximum and scrolls only when it needs to; the wheel
// never zooms.
class TBoxView : public TZendraHtmlView {
public:
    int32_t MaxHeight = 0, MinHeight = 0; // 96-DPI units; 0: none
    int32_t ContentHeight = 0;
    bool NeedsScrolling = false;
    // Lays out at width (96-DPI units) and takes the content's height within the limits.
    void Fit(int32_t width);
    // Ctrl+wheel swallowed.
    bool WheelIgnored(tvui::TShiftState shift) const { return !NeedsScrolling || (shift & tvui::ssCtrl); }

protected:
    bool DoMouseWheel(tvui::TShiftState shift, int32_t wheelDelta, tvui::TPoint mousePos) override;
};

class TfmBox : public tvui::TForm {
public:
    TfmBox(const TBoxSpec &spec, TBoxValidate validate, tvui::TForm *owner);
    ~TfmBox() override;
    // Sizes the box for the work area; then ShowModal.
    void Prepare();
    const TBoxResult &Result() const { return BoxResult; }
    // The text Ctrl+C puts on the clipboard.
    std::string CopyText();
    TBoxView &View() { return *hvBody; }
    tvui::TButton &Button(size_t index) { return *Buttons[index]; }
    size_t ButtonCount() const { return Buttons.size(); }
    tvui::TEdit *Input(size_t index) { return index < Inputs.size() ? Inputs[index].get() : nullptr; }
    tvui::TRadioButton *Option(size_t index) { return index < Options.size() ? Options[index].get() : nullptr; }
    tvui::TCheckBox *CheckBox() { return Check.get(); }

protected:
    void ResolutionChanged() override;

private:
    void BuildPage();
    void Arrange();
    // The view's greatest height for the work area, the extra controls and buttons below it.
    void LimitViewHeight(const tvui::TRect &area);
    void ButtonClick(int index);
    void ClearError();
    TBoxResult Collect(int button) const;
    void KeyDownPreview(uint16_t &key, tvui::TShiftState shift);
    tvui::TRect WorkArea() const;

    std::unique_ptr<TBoxView> hvBody;
    std::vector<std::unique_ptr<tvui::TRadioButton>> Options;
    std::vector<std::unique_ptr<tvui::TLabel>> Labels; // null for an input without a caption
    std::vector<std::unique_ptr<tvui::TEdit>> Inputs;
    std::unique_ptr<tvui::TCheckBox> Check;
    std::vector<std::unique_ptr<tvui::TButton>> Buttons;
    std::string BodyHtml, IconHtml, ErrorText, Caption;
    TBoxStrings ButtonCaptions;
    int DefaultIndex = 0, CancelIndex = 0;
    TBoxValidate Validate;
    TBoxResult BoxResult;
    int32_t Indent = 0;
    int32_t ViewWidth = 440;   // 96 DPI
    int32_t RunningHeight = 0; // the controls and buttons below the view, 96 DPI
    bool Prepared = false, ClosingByButton = false;
};

// The full box; raises std::logic_error off the main thread.
void ShowBoxModal(TBoxResult &result, const TBoxSpec &spec, const TBoxValidate &validate = nullptr);
int MessageBoxEx(TBoxKind kind, const std::string &caption, const std::string &text, const TBoxStrings &buttons,
                 int defaultButton = -1, int cancelButton = -1);

// The box's text translated through the setup's hook.
std::string BoxTranslate(const std::string &text);

} // namespace mgr
