// The HTML view control that forms place: a focusable control of the window layer that owns a view
// core on its own canvas and connects the core to the window: invalidation without erasing, the
// cursor kinds, focus, the clipboard, the form's DPI scale, the background colour of the parent
// chain, the input method's window at the caret, a 530 ms caret blink, and animations paused
// while the control is not showing. The core's events (OnAnchorClick, OnFetchUrl, ...) are set on
// Core(); they run with this control as their sender.
#pragma once

#include "html_view_control_base.h"
#include "html_view_core.h"

#include "components/loop/timer.h"

#include <memory>
#include <string>
#include <vector>

namespace zendra {

constexpr uint32_t kCaretBlinkInterval = 530;

class TZendraHtmlViewBase : public TZendraCustomControl {
public:
    TZendraHtmlViewBase();
    ~TZendraHtmlViewBase() override;

    TZendraHtmlViewCore &Core() { return *ViewCore; }
    const TZendraHtmlViewCore &Core() const { return *ViewCore; }
    TZendraDocument *GetDocument() const { return ViewCore->GetDocument(); }
    void LoadHtml(std::string_view html, std::string_view baseUrl) { ViewCore->LoadHtml(html, baseUrl); }
    void AddImage(std::string_view name, TStream &stream) { ViewCore->AddImage(name, stream); }
    void SetBaseUrl(std::string_view url) { ViewCore->SetBaseUrl(url); }
    void SetUserCss(std::string_view css) { ViewCore->SetUserCss(css); }
    double GetZoom() const { return ViewCore->GetZoom(); }
    void SetZoom(double zoom) { ViewCore->SetZoom(zoom); }
    void SetColorScheme(TZendraColorScheme scheme) { ViewCore->SetColorScheme(scheme); }
    bool CaretTimerRunning() const { return CaretTimer.Running(); }

    void WndProc(tvui::TMessage &message) override;

protected:
    void PaintContent(const tvui::TPaintStruct &paint) override;
    void KeyDown(uint16_t &key, tvui::TShiftState shift) override;
    void UTF8KeyPress(std::string &utf8Key) override;
    void MouseDown(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y) override;
    void MouseMove(tvui::TShiftState shift, int32_t x, int32_t y) override;
    void MouseUp(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y) override;
    bool DoMouseWheel(tvui::TShiftState shift, int32_t wheelDelta, tvui::TPoint mousePos) override;
    void DoMouseLeave() override { ViewCore->MouseLeave(); }
    void Resize() override;
    // Places the input method's composition window at the caret of the focused field.
    void UpdateImeWindow();

private:
    void ShowingChanged();

    std::unique_ptr<TZendraHtmlViewCore> ViewCore;
    tvui::TTimer CaretTimer;
    bool Showing = false;
};

// The view with its source as lines.
class TZendraHtmlView : public TZendraHtmlViewBase {
public:
    const std::vector<std::string> &GetLines() const;
    void SetLines(const std::vector<std::string> &lines);
};

} // namespace zendra
