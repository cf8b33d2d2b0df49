/*
 * Shows a modal box described by a TBoxSpec and answers with the chosen button and the state of
 * the options, inputs and check box. ShowBoxModal picks an owner, builds the form, lets Prepare
 * measure and lay it out, and runs it. BuildPage is the common path for the first page, an error,
 * its removal and a new resolution; it refits the view and then moves the controls below it. The
 * result starts as the cancel answer and is replaced only by a press that passes validation.
 * Layout sizes are 96-DPI units.
 */
#include "message_box.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "components/controls/window_services.h"
#include "components/forms/screen.h"
#include "components/loop/application.h"
#include "components/loop/main_thread.h"
#include "components/loop/monitors.h"
#include "dialog_border.h"
#include "document_layout.h"
#include "memory_stream.h"
#include "os_util.h"
#include "resources.h"
#include "shared_style.h"
#include "zendra_document.h"

namespace mgr {
namespace {

// Indexed by TBoxKind, so the order must follow the enum; bkPlain, the last kind, has no word and
// must not be used as an index.
constexpr const char *kKindWords[kBoxKindCount - 1] = {"information", "warning",      "error",  "question", "success",
                                                       "security",    "password",     "delete", "update",   "stop",
                                                       "tip",         "notification", "save",   "settings", "add"};

constexpr int32_t kMargin = 20, kViewWidth = 440, kIconIndent = 46;

bool Usable(tvui::TForm *form) {
    return form && form->IsShowing();
}

// The active form when it shows, else the first form that shows (the main window), else none.
tvui::TForm *ChooseOwner() {
    // A null answer is valid: the form then goes to the mouse cursor's monitor and raises itself
    // when shown.
    tvui::TForm *active = tvui::Screen.GetActiveForm();
    if (Usable(active))
        return active;
    for (tvui::TForm *form : tvui::Screen.GetForms())
        if (Usable(form))
            return form;
    return nullptr;
}

// The caption without accelerator marks: each single "&" dropped, "&&" one "&".
std::string StripAccelerators(const std::string &caption) {
    std::string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        // "Save && &Close" becomes "Save & Close": the pair yields one mark and skips its second
        // half, the single one before C vanishes, as does one at the very end.
        if (caption[i] != '&')
            out += caption[i];
        else if (i + 1 < caption.size() && caption[i + 1] == '&')
            out += '&', ++i;
    }
    return out;
}

std::string Trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

int32_t DesignHeight(const tvui::TControl &control) {
    // Rounded up so the control never gets less than it asked for: 31 pixels at a scale of 1.5
    // give 20.67, taken as 21.
    return int32_t(std::ceil(control.GetPreferredSize().Height / control.GetDpiScale()));
}

int32_t DesignWidth(const tvui::TControl &control) {
    return int32_t(std::ceil(control.GetPreferredSize().Width / control.GetDpiScale()));
}

} // namespace

TBoxSetup &BoxSetup() {
    // One setup shared by the boxes, created on first use. The title and button suffix are read
    // when a box is built, the colour scheme and extra CSS each time its page is.
    static TBoxSetup setup;
    return setup;
}

std::string BoxTranslate(const std::string &text) {
    return BoxSetup().TranslateHook ? BoxSetup().TranslateHook(text) : text;
}

std::string BoxIconName(TBoxKind kind) {
    return kind < bkPlain ? std::string("msgbox-") + kKindWords[kind] : std::string();
}

std::string BoxIconHtml(TBoxKind kind, const std::string &icon) {
    // The caller's address wins, then the setup's icon for the kind, then the built-in image that
    // the TfmBox constructor adds under the same BoxIconName.
    std::string address = icon;
    if (address.empty() && kind < kBoxKindCount)
        address = BoxSetup().Icons[kind];
    if (address.empty() && kind < bkPlain)
        address.append("#").append(BoxIconName(kind)); // appends: GCC's Release build sees through them
    if (address.empty())
        return {};
    std::string html = "<img src=\"";
    return html.append(EscapeHtml(address)).append("\" alt=\"\">");
}

bool BoxLinkAllowed(const std::string &url) {
    if (url.rfind("ardeno:", 0) == 0)
        return true;
    std::string path = url;
    if (path.rfind("file://", 0) == 0)
        path.erase(0, 7);
    if (path.empty() || path[0] != '/')
        return false;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical("/proc/self/exe", error).parent_path();
    // This call resets error, so a failed lookup of the program's own path shows only as an empty
    // folder, which is why both are tested below.
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    if (error || folder.empty())
        return false;
    // Whole path components are compared after links and ".." are resolved. With the program in
    // /opt/app, /opt/app/help.html passes, while /opt/apple/help.html differs at the second name
    // and is refused. A folder is refused too, since the target must be a regular file.
    const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
    return end == folder.end() && std::filesystem::is_regular_file(target, error);
}

std::string ArdenoLinkTarget(const std::string &url) {
    static const std::pair<const char *, const char *> kLinks[] = {
        {"ardeno:website", "https://www.tellvane.com/ardeno/"},
        {"ardeno:contact", "https://www.tellvane.com/ardeno/support/"},
    };
    for (const auto &[link, target] : kLinks)
        if (url == link)
            return target;
    return {};
}

void OpenBoxLink(const std::string &url) {
    if (url.rfind("ardeno:", 0) == 0) {
        // An "ardeno:" link missing from the table gives an empty target and opens nothing. This
        // function makes no check of its own on file paths; the box calls BoxLinkAllowed first.
        const std::string target = ArdenoLinkTarget(url);
        if (!target.empty())
            GetOSUtil().OpenDocument(target);
        return;
    }
    GetOSUtil().OpenDocument(url.rfind("file://", 0) == 0 ? url.substr(7) : url);
}

void TBoxView::Fit(int32_t width) {
    const tvui::TRect bounds = GetDesignBounds();
    // The width is set first and the old height kept, at least 1, until the content has been
    // measured.
    SetBounds(bounds.Left, bounds.Top, width, std::max(bounds.Height(), 1));
    zendra::TZendraDocument *document = GetDocument();
    ContentHeight = 0;
    if (document) {
        const double scale = Core().GetEffectiveScale(), dpi = GetDpiScale();
        // The document is laid out in its own units, so the width is converted on the way in and
        // the height on the way out. At a DPI scale of 1.5 and an effective scale of 1, 440
        // becomes 660, and a content height of 300 comes back as 200.
        zendra::RenderDocument(*document, std::round(float(width * dpi / scale)));
        ContentHeight = int32_t(std::ceil(document->ContentHeight * scale / dpi));
    }
    NeedsScrolling = MaxHeight >= 1 && ContentHeight > MaxHeight;
    // MinHeight is applied last and so wins over both the content and MaxHeight.
    const int32_t height = std::max(NeedsScrolling ? MaxHeight : ContentHeight, MinHeight);
    SetBounds(bounds.Left, bounds.Top, width, height);
}

bool TBoxView::DoMouseWheel(tvui::TShiftState shift, int32_t wheelDelta, tvui::TPoint mousePos) {
    // Returning true reports the wheel as handled. That also covers a view whose content fits, not
    // just Ctrl+wheel.
    if (WheelIgnored(shift))
        return true;
    return zendra::TZendraHtmlView::DoMouseWheel(shift, wheelDelta, mousePos);
}

TfmBox::TfmBox(const TBoxSpec &spec, TBoxValidate validate, tvui::TForm *owner)
    : tvui::TForm(owner), Validate(std::move(validate)) {
    Name = "fmDialog";
    BodyHtml = spec.Text;
    IconHtml = BoxIconHtml(spec.Kind, spec.Icon);
    Indent = IconHtml.empty() ? 0 : kIconIndent;
    ButtonCaptions = spec.Buttons;
    // The form has at least one button from here on; Prepare and the index choices below depend on
    // it.
    if (ButtonCaptions.empty()) {
        if (!spec.Options.empty() || !spec.Inputs.empty())
            ButtonCaptions = {BoxTranslate("OK"), BoxTranslate("Cancel")};
        else
            ButtonCaptions = {BoxTranslate("OK")};
    }
    const int last = int(ButtonCaptions.size()) - 1;
    // An index out of range falls back to the first button for default and the last for cancel. If
    // both end up 0, cancel moves to the last: with three buttons it becomes 2, while with a
    // single button both stay 0, which marks the one-button case tested later.
    DefaultIndex = spec.DefaultButton < 0 || spec.DefaultButton > last ? 0 : spec.DefaultButton;
    CancelIndex = spec.CancelButton < 0 || spec.CancelButton > last ? last : spec.CancelButton;
    if (DefaultIndex == 0 && CancelIndex == 0)
        CancelIndex = last;
    Caption = !spec.Caption.empty()       ? spec.Caption
              : !BoxSetup().Title.empty() ? BoxSetup().Title
                                          : tvui::Application.Title;
    SetCaption(Caption);
    MakeDialog(*this, owner);
    // One button that must pass the validation: no close box offers a way around it.
    SetSystemMenu(!(DefaultIndex == CancelIndex && Validate));
    KeyPreview = true;
    AutoSize = true;
    if (!owner)
        OnShow = [this] { BringToFront(); }; // nothing of the program's is in front to raise it

    hvBody = std::make_unique<TBoxView>();
    hvBody->Name = "hvBody";
    hvBody->SetBounds(kMargin, kMargin, kViewWidth, 40);
    hvBody->Core().OnAnchorClick = [](zendra::TZendraElement &, std::string_view url) {
        const std::string address(url);
        // With OnLink set, the hook gets each clicked address and BoxLinkAllowed is not asked.
        if (BoxSetup().OnLink)
            BoxSetup().OnLink(address);
        else if (BoxLinkAllowed(address))
            OpenBoxLink(address);
    };
    // Images for all kinds are added, not just this box's, because a failed validation switches
    // the page to the error icon.
    for (int kind = 0; kind < bkPlain; ++kind) {
        std::string svg = std::string(FindTextResource("MSGBOX_" + [&] {
            std::string upper = kKindWords[kind];
            for (char &c : upper)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            return upper;
        }()));
        zendra::TMemoryStream stream;
        stream.Write(svg.data(), svg.size());
        // Rewound, since writing left the position at the end of the data.
        stream.SetPosition(0);
        hvBody->AddImage(BoxIconName(TBoxKind(kind)), stream);
    }
    hvBody->SetParent(this);

    for (size_t i = 0; i < spec.Options.size(); ++i) {
        auto option = std::make_unique<tvui::TRadioButton>();
        option->Name = "rbOption" + std::to_string(i);
        option->SetCaption(spec.Options[i]);
        option->SetParent(this);
        option->SetChecked(int(i) == spec.OptionIndex);
        option->OnChange = [this] { ClearError(); };
        option->TabStop = true;
        Options.push_back(std::move(option));
    }
    for (size_t i = 0; i < spec.Inputs.size(); ++i) {
        const TBoxInput &input = spec.Inputs[i];
        auto edit = std::make_unique<tvui::TEdit>();
        edit->Name = i == 0 ? "edValue" : "edValue" + std::to_string(i);
        std::unique_ptr<tvui::TLabel> label;
        if (!input.Caption.empty()) {
            label = std::make_unique<tvui::TLabel>();
            label->Name = "lbValue" + std::to_string(i);
            label->SetCaption(input.Caption);
            label->SetWordWrap(true);
            // The edit itself stays at the same address when its unique_ptr moves into Inputs, so
            // the label's pointer remains good.
            label->SetFocusControl(edit.get());
            label->SetParent(this);
        }
        edit->SetText(input.Value);
        if (input.Password)
            edit->SetPasswordChar('*');
        edit->OnChange = [this] { ClearError(); };
        edit->SetParent(this);
        edit->TabStop = true;
        // Pushed even when null, to keep Labels and Inputs the same length; the layout code reads
        // both with one index.
        Labels.push_back(std::move(label));
        Inputs.push_back(std::move(edit));
    }
    if (!spec.CheckText.empty()) {
        Check = std::make_unique<tvui::TCheckBox>();
        Check->Name = "cbCheck";
        Check->SetCaption(spec.CheckText);
        Check->SetChecked(spec.Checked);
        Check->SetParent(this);
    }
    // Sized beforehand because the loop fills the slots from the last to the first, and a button's
    // slot must equal its caption's index.
    Buttons.resize(ButtonCaptions.size());
    for (int i = last; i >= 0; --i) {
        auto button = std::make_unique<tvui::TButton>();
        button->Name = "btChoice" + std::to_string(i);
        button->SetCaption(ButtonCaptions[size_t(i)] + BoxSetup().ButtonSuffix);
        button->OnClick = [this, i] { ButtonClick(i); };
        button->SetParent(this);
        button->SetDefault(i == DefaultIndex);
        button->SetCancel(i == CancelIndex);
        button->TabStop = true;
        Buttons[size_t(i)] = std::move(button);
    }
    // The answer for a box left through cancel or the close box. It is collected now, so it
    // carries the initial values and not what the user typed later.
    BoxResult = Collect(CancelIndex);

    OnKeyDown = [this](uint16_t &key, tvui::TShiftState shift) { KeyDownPreview(key, shift); };
    OnCloseQuery = [this](bool &canClose) {
        if (ClosingByButton)
            return;
        // With a single button, closing the window counts as pressing it, validation included, and
        // the box stays open if that fails. With separate default and cancel buttons the close
        // goes ahead and the preset cancel answer stands.
        if (DefaultIndex == CancelIndex) {
            ButtonClick(DefaultIndex);
            canClose = ClosingByButton;
        }
    };
}

TfmBox::~TfmBox() {
    // The members are destroyed before the base form, so the handler that uses them is dropped and
    // the buttons give up their default and cancel roles while everything still exists.
    OnCloseQuery = nullptr;
    for (auto &button : Buttons) {
        button->SetDefault(false);
        button->SetCancel(false);
    }
}

TBoxResult TfmBox::Collect(int button) const {
    // Option stays -1 when nothing is checked. Values has one entry for each input, in the order
    // of the spec.
    TBoxResult result;
    result.Button = button;
    for (size_t i = 0; i < Options.size(); ++i)
        if (Options[i]->GetChecked())
            result.Option = int32_t(i);
    for (const auto &edit : Inputs)
        result.Values.push_back(edit->GetText());
    result.Checked = Check && Check->GetChecked();
    return result;
}

tvui::TRect TfmBox::WorkArea() const {
    tvui::TMonitor monitor;
    // The monitor is the one under the owner's centre, or under the mouse when no owner shows. Its
    // pixels are then divided by this form's scale: 1920 by 1040 at 1.25 gives 1536 by 832.
    if (tvui::TForm *owner = GetOwner(); owner && owner->IsShowing()) {
        const tvui::TRect r = owner->GetScreenBounds();
        monitor = tvui::MonitorFromPoint({r.Left + r.Width() / 2, r.Top + r.Height() / 2});
    } else {
        monitor = tvui::MonitorFromPoint(tvui::GetCursorPos());
    }
    if (monitor.WorkareaRect.IsEmpty())
        monitor = tvui::GetPrimaryMonitor();
    const float scale = GetDpiScale();
    const tvui::TRect &area = monitor.WorkareaRect;
    return tvui::TRect::Bounds(int32_t(area.Left / scale), int32_t(area.Top / scale), int32_t(area.Width() / scale),
                               int32_t(area.Height() / scale));
}

void TfmBox::BuildPage() {
    const int scheme = BoxSetup().ColorScheme;
    hvBody->SetColorScheme(scheme == 2   ? zendra::zcsDark
                           : scheme == 1 ? zendra::zcsLight
                                         : (IsDarkFormColor() ? zendra::zcsDark : zendra::zcsLight));
    const bool error = !ErrorText.empty();
    std::string page = "<html><head><style>";
    page.append(GetColorCss()).append(GetBaseCss()).append(".row>img+div{padding-top:6px}");
    // ExtraCss follows the program's rules, so it overrides them at equal specificity; the body
    // font comes after it and wins in the same way.
    page.append(BoxSetup().ExtraCss).append("body{").append(DefaultFontCss(*hvBody)).append("}</style></head><body>");
    page.append("<div class=\"row\">").append(error ? BoxIconHtml(bkError, "") : IconHtml).append("<div>");
    // An error replaces the body and its icon, not adds to them. ErrorText is plain text and goes
    // through TextToHtml, while BodyHtml is inserted as HTML.
    page.append(error ? TextToHtml(ErrorText) : BodyHtml).append("</div></div></body></html>");
    hvBody->LoadHtml(page, "");
    hvBody->Fit(ViewWidth);
    hvBody->TabStop = hvBody->NeedsScrolling;
    Arrange();
}

void TfmBox::Arrange() {
    // y runs down from the view's bottom edge; each placed control adds its spacing and then its
    // height. Changed spacings must be changed in Prepare too, which adds up the same 12 and 4 to
    // reserve the height.
    int32_t y = kMargin + hvBody->GetDesignBounds().Height();
    const int32_t left = kMargin + Indent, width = ViewWidth - Indent;
    auto place = [&](tvui::TControl &control, int32_t spacing) {
        y += spacing;
        const int32_t height = DesignHeight(control);
        control.SetBounds(left, y, width, height);
        y += height;
    };
    for (size_t i = 0; i < Options.size(); ++i)
        place(*Options[i], i == 0 ? 12 : 4);
    for (size_t i = 0; i < Inputs.size(); ++i) {
        if (Labels[i]) {
            place(*Labels[i], 12);
            place(*Inputs[i], 4);
        } else {
            place(*Inputs[i], 12);
        }
    }
    if (Check)
        place(*Check, 12);
    int32_t right = kMargin + ViewWidth;
    const int32_t top = y + 18;
    // Placed from the right edge inwards, so the first caption ends up leftmost. With a view width
    // of 440 and two buttons of 88, the last spans 372 to 460 and the one before it 276 to 364.
    for (size_t i = Buttons.size(); i-- > 0;) {
        tvui::TButton &button = *Buttons[i];
        const int32_t w = std::max(88, DesignWidth(button)), h = std::max(26, DesignHeight(button));
        button.SetBounds(right - w, top, w, h);
        right -= w + 8;
    }
}

void TfmBox::Prepare() {
    int32_t buttonsWidth = 8 * int32_t(Buttons.size() - 1), controlsWidth = 0, running = 0;
    for (const auto &button : Buttons)
        buttonsWidth += std::max(88, DesignWidth(*button));
    for (const auto &option : Options)
        controlsWidth = std::max(controlsWidth, DesignWidth(*option));
    if (Check)
        controlsWidth = std::max(controlsWidth, DesignWidth(*Check));
    for (size_t i = 0; i < Options.size(); ++i)
        running += (i == 0 ? 12 : 4) + DesignHeight(*Options[i]);
    for (size_t i = 0; i < Inputs.size(); ++i)
        running += (Labels[i] ? 12 + DesignHeight(*Labels[i]) + 4 : 12) + DesignHeight(*Inputs[i]);
    if (Check)
        running += 12 + DesignHeight(*Check);
    RunningHeight = running + 64;
    const tvui::TRect area = WorkArea();
    const int32_t available = area.Width() - 56;
    const int32_t wanted = std::max({buttonsWidth, Indent + controlsWidth, kViewWidth});
    // Must come before BuildPage, whose Fit reads MaxHeight; it in turn needs RunningHeight from
    // above.
    LimitViewHeight(area);
    hvBody->MinHeight = 0;
    // The screen limits the width, but never below what the button row needs. On an area 400 wide,
    // 344 is available, so a wanted 440 shrinks to 344 if the buttons take 184.
    ViewWidth = std::min(wanted, std::max(available, buttonsWidth));
    BuildPage();
    // Long text gets a wider box before it gets a taller one: while the content is over 160 high,
    // 560 and then 720 are tried, each capped by the available width. Only the view is refitted
    // here, hence the tab stop and Arrange again after the loop.
    for (int32_t widen : {560, 720}) {
        if (hvBody->ContentHeight <= 160)
            break;
        const int32_t width = std::min(widen, available);
        if (width > ViewWidth) {
            ViewWidth = width;
            hvBody->Fit(ViewWidth);
        }
    }
    hvBody->TabStop = hvBody->NeedsScrolling;
    Arrange();
    Prepared = true;
    // The focus: the default button, then a checked option, then the first input.
    tvui::TControl *focus = Buttons[size_t(DefaultIndex)].get();
    // Later matches replace earlier ones, so an input takes the focus even when an option is
    // checked.
    for (size_t i = Options.size(); i-- > 0;)
        if (Options[i]->GetChecked())
            focus = Options[i].get();
    if (!Inputs.empty())
        focus = Inputs[0].get();
    focus->SetFocus();
}

void TfmBox::LimitViewHeight(const tvui::TRect &area) {
    // The view gets what the controls leave free, at most 60 percent of the area and at least 80.
    // With RunningHeight 64, an area 832 high leaves 680 and the 60 percent rule gives 499; an
    // area 200 high leaves 48, raised to 80.
    hvBody->MaxHeight = std::max(80, std::min(area.Height() - (RunningHeight + 88), area.Height() * 60 / 100));
}

void TfmBox::ResolutionChanged() {
    if (!Prepared)
        return;
    // Only the height limit is worked out anew; the width chosen by Prepare is kept.
    LimitViewHeight(WorkArea());
    BuildPage();
}

void TfmBox::ClearError() {
    if (ErrorText.empty() || !Prepared)
        return;
    // Any edit or option change brings the original body back. MinHeight keeps the value set by
    // the failed validation, so the box does not shrink while the user types.
    ErrorText.clear();
    BuildPage();
}

void TfmBox::ButtonClick(int index) {
    // Set before the modal result, because OnCloseQuery reads it to tell a button press from the
    // close box.
    ClosingByButton = true;
    if (index == CancelIndex && CancelIndex != DefaultIndex) {
        SetModalResult(tvui::mrCancel); // the result stays the first one, without validation
        return;
    }
    TBoxResult result = Collect(index);
    if (Validate) {
        std::string message;
        int focus = 0;
        if (!Validate(result, message, focus)) {
            // Taken back so that a later attempt to close is judged afresh by OnCloseQuery.
            ClosingByButton = false;
            ErrorText = message.empty() ? BoxTranslate("This value cannot be used.") : message;
            // Holds the present height, so a short error text does not pull the buttons up.
            hvBody->MinHeight = hvBody->GetDesignBounds().Height();
            BuildPage();
            if (!Inputs.empty())
                Inputs[focus >= 0 && size_t(focus) < Inputs.size() ? size_t(focus) : 0]->SetFocus();
            return;
        }
    }
    // Each button but cancel ends with mrOk; the caller tells them apart by the Button index.
    BoxResult = result;
    SetModalResult(tvui::mrOk);
}

std::string TfmBox::CopyText() {
    zendra::TZendraDocument *document = hvBody->GetDocument();
    std::string text;
    if (document && document->HasSelection()) {
        document->GetSelectedText(text);
        return text;
    }
    std::string body;
    if (document) {
        // Selecting everything is the way to read the body as text. It disturbs nothing, since
        // this point is reached only without a selection of the user's.
        document->SelectAll();
        document->GetSelectedText(body);
        document->ClearSelection();
    }
    text = Caption + "\r\n\r\n" + Trim(body) + "\r\n";
    for (const auto &option : Options)
        text += "\r\n" + option->GetCaption();
    // Only the captions of the inputs are copied, not their contents, so a typed password stays
    // out of the clipboard text.
    for (const auto &label : Labels)
        if (label)
            text += "\r\n" + label->GetCaption();
    if (Check)
        text += "\r\n" + Check->GetCaption();
    std::string buttons;
    for (const auto &button : Buttons)
        buttons.append("[").append(StripAccelerators(button->GetCaption())).append("]  ");
    return text + "\r\n" + Trim(buttons) + "\r\n";
}

void TfmBox::KeyDownPreview(uint16_t &key, tvui::TShiftState shift) {
    if (key != 'C' || !(shift & (tvui::ssCtrl | tvui::ssMeta)) || (shift & tvui::ssAlt))
        return;
    // An input with selected text keeps the key for its own copy.
    for (const auto &edit : Inputs)
        if (edit->Focused() && edit->HasSelection())
            return;
    tvui::SetClipboardText(CopyText());
    key = 0;
}

void ShowBoxModal(TBoxResult &result, const TBoxSpec &spec, const TBoxValidate &validate) {
    if (!tvui::IsMainThread())
        throw std::logic_error("A message box can be shown from the main thread only");
    tvui::TForm *owner = ChooseOwner();
    TfmBox box(spec, validate, owner);
    box.Prepare();
    box.ShowModal();
    // Copied while the box still exists; if the thread check throws, the caller's result is left
    // untouched.
    result = box.Result();
}

int MessageBoxEx(TBoxKind kind, const std::string &caption, const std::string &text, const TBoxStrings &buttons,
                 int defaultButton, int cancelButton) {
    TBoxSpec spec;
    spec.Kind = kind;
    spec.Caption = caption;
    spec.Text = text;
    spec.Buttons = buttons;
    spec.DefaultButton = defaultButton;
    spec.CancelButton = cancelButton;
    TBoxResult result;
    ShowBoxModal(result, spec);
    // Closing without a button gives the cancel index, so the answer is a valid index into the
    // buttons; with an empty list it refers to the single OK.
    return result.Button;
}

} // namespace mgr
