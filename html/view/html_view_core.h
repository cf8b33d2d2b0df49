// The HTML view without its window: the source text and the document built from it, layout at the
// view's size, painting with a vertical scroll offset and an overlay scroll bar that fades, input
// turned into document events, text selection with auto-scroll, wheel scrolling and zoom, links,
// and the animation clock. The control that owns it connects it to the window through the owner
// hooks; the core never calls the windowing system. Its timers and its millisecond clock are the
// component library's timer source, which tests replace. GUI thread only.
//
// Pointer positions from the owner are device px; the document works in CSS px, device px over
// the effective scale (zoom times the owner's DPI scale).
#pragma once

#include "animation_clock.h"
#include "animation_cursor.h"
#include "native_container.h"
#include "svg_anim_timeline.h"
#include "svg_canvas_renderer.h"
#include "zendra_document.h"

#include "components/loop/timer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

class TZendraHtmlViewCore;

// Plays an SVG picture's animations on the view's clock: due when the timeline says the picture
// changes next, never while it is at rest. Seconds is the animation time of the frame shown.
class TZendraTimedAnimationCursor : public TZendraAnimationCursorBase {
public:
    TZendraTimedAnimationCursor(std::unique_ptr<TZendraSvgAnimTimeline> timeline, void *target, uint64_t start);

    void ShiftTime(uint64_t delta) override { Start += delta; }
    bool Advance(uint64_t now) override;
    int64_t NextDueTime() override;

    std::unique_ptr<TZendraSvgAnimTimeline> Timeline;
    uint64_t Start = 0;
    double Seconds = 0;
};

// The overlay scroll bar's look; a change repaints the view.
class TZendraScrollbarSettings {
public:
    enum : uint8_t { kAlwaysShown = 0, kNeverShown = 1, kFading = 2 };

    int32_t GetWidth() const { return Width; }
    int32_t GetMargin() const { return Margin; }
    int32_t GetMinimumThumb() const { return MinimumThumb; }
    TZendraWebColor GetThumbColor() const { return ThumbColor; }
    TZendraWebColor GetTrackColor() const { return TrackColor; }
    uint8_t GetMode() const { return Mode; }
    void SetWidth(int32_t value) { Set(Width, value); }
    void SetMargin(int32_t value) { Set(Margin, value); }
    void SetMinimumThumb(int32_t value) { Set(MinimumThumb, value); }
    void SetThumbColor(TZendraWebColor value);
    void SetTrackColor(TZendraWebColor value);
    void SetMode(uint8_t value) { Set(Mode, value); }

    std::function<void()> OnChange;

private:
    template <typename T> void Set(T &member, T value) {
        if (member == value)
            return;
        member = value;
        if (OnChange)
            OnChange();
    }
    int32_t Width = 4, Margin = 2, MinimumThumb = 16;
    TZendraWebColor ThumbColor = TZendraWebColor::Init(128, 128, 128, 160);
    TZendraWebColor TrackColor = TZendraWebColor::Init(0, 0, 0, 0);
    uint8_t Mode = kFading;
};

// A link the view does not follow itself: the element and its href as written.
using TZendraAnchorClickEvent = std::function<void(TZendraElement &element, std::string_view url)>;
// True when the click is handled and the element's default action is skipped.
using TZendraElementClickEvent = std::function<bool(TZendraElement &element)>;
using TZendraNotifyEvent = std::function<void()>;

// What the owner gives the core; every hook is optional.
struct TZendraViewOwnerHooks {
    std::function<void()> Invalidate;
    // x, y, width, height in device px.
    std::function<void(float, float, float, float)> InvalidateRect;
    // 0 default, 1 hand, 2 text, 3 cross, 4 move.
    std::function<void(int32_t)> SetCursorKind;
    std::function<void()> MousePressed;
    std::function<int32_t()> ClientWidth, ClientHeight;
    std::function<float()> DpiScale;
    std::function<void(TZendraWebColor &)> BackgroundColor;
    std::function<void(const std::string &)> CopyText;
    std::function<bool()> HasFocus;
    std::function<void()> RestartCaret;
    std::function<void()> InputChanged;
};

// The auto-scroll steps while a selection is dragged past an edge: (level + 1) x step px a tick.
constexpr int32_t kAutoScrollStep = 20;
constexpr int32_t kAutoScrollEdge = 10;
constexpr int32_t kAutoScrollAcceleration = 3;
constexpr int32_t kAutoScrollMaxLevel = 3;
constexpr uint32_t kAutoScrollInterval = 50;
constexpr uint32_t kFadeInterval = 50;
// Wheel turns this soon after a jump to an anchor are swallowed.
constexpr uint32_t kAnchorWheelQuiet = 200;
// Px a key arrow or a wheel notch (120) scrolls.
constexpr float kLineScroll = 40;
constexpr double kMinZoom = 0.25, kMaxZoom = 4.0, kZoomStep = 1.1;

class TZendraHtmlViewCore {
public:
    explicit TZendraHtmlViewCore(TZendraCanvas *canvas);
    ~TZendraHtmlViewCore();
    TZendraHtmlViewCore(const TZendraHtmlViewCore &) = delete;
    TZendraHtmlViewCore &operator=(const TZendraHtmlViewCore &) = delete;

    // Source and document.
    void LoadHtml(std::string_view html, std::string_view baseUrl);
    void SetLines(const std::vector<std::string> &lines);
    const std::vector<std::string> &GetLines() const { return Source; }
    // Rebuilds when there is a source (after the owner was read from its form).
    void LoadLines();
    void Reload();
    const std::string &GetBaseUrl() const { return BaseUrl; }
    void SetBaseUrl(std::string_view url);
    const std::string &GetUserCss() const { return UserCss; }
    void SetUserCss(std::string_view css);
    TZendraDocument *GetDocument() const { return Document.get(); }
    // The SVG picture shown instead of a document, with the size its loading reported.
    TZendraSvgCanvasRenderer *GetPicture() const { return Picture.get(); }
    float GetPictureWidth() const { return SvgWidth; }
    float GetPictureHeight() const { return SvgHeight; }
    void AddImage(std::string_view name, TStream &stream) { Container.AddImage(name, stream); }
    TZendraNativeContainer &GetContainer() { return Container; }

    // View state.
    double GetZoom() const { return Zoom; }
    void SetZoom(double zoom);
    TZendraColorScheme GetColorScheme() const { return Container.ColorScheme; }
    void SetColorScheme(TZendraColorScheme scheme);
    double GetEffectiveScale() const;
    float GetScrollY() const { return ScrollY; }
    void SetScrollY(float y);
    float GetContentHeight() const { return ContentHeight; }
    TZendraScrollbarSettings &GetScrollbar() { return Scrollbar; }
    float GetScrollbarOpacity() const { return ScrollbarOpacity; }
    int32_t GetLoadCount() const { return LoadCount; }

    // Painting and size: target is the owner's pixel buffer, the dirty rectangle in device px.
    void Paint(TZendraDeviceContext target, const TZendraPosition &dirty);
    void Resize();

    // Input; key codes are virtual-key codes, shift bits 0 Shift, 1 Alt, 2 Ctrl.
    bool KeyDown(uint16_t key, uint32_t shift, bool control);
    bool Utf8KeyPress(std::string_view character);
    void MouseDown(bool left, bool doubleClick, int32_t x, int32_t y);
    void MouseMove(int32_t x, int32_t y);
    void MouseUp(bool left, int32_t x, int32_t y);
    void MouseLeave();
    bool MouseWheel(int32_t delta, bool control, int32_t x, int32_t y);

    // Animations.
    void CaretTimer();
    void PauseAnimations();
    void ResumeAnimations();
    TZendraAnimationCursor *StartFrameAnimation(TZendraElement &element, TZendraAnimatedImage &image);
    void ReleaseAnimation(TZendraAnimationCursorBase *cursor);
    bool IsAnimationInUse(const TZendraAnimatedImage &image) const;
    size_t AnimationCount() const { return Cursors.size(); }
    // The animation timer's period, 0 while it is stopped.
    uint32_t AnimationInterval() const { return AnimationTimer.Running() ? AnimationTimer.GetInterval() : 0; }
    bool AutoScrolling() const { return AutoScrollTimer.Running(); }
    bool Fading() const { return FadeTimer.Running(); }

    // The owner's events; Sender is the owner.
    TZendraAnchorClickEvent OnAnchorClick;
    TZendraElementClickEvent OnElementClick;
    TZendraFetchUrlEvent OnFetchUrl;
    TZendraNotifyEvent OnBeforeParse, OnAfterParse, OnBeforePaint, OnAfterPaint, OnScrollChanged;
    TZendraViewOwnerHooks Owner;

private:
    // Held by every entry point that hands control to the document: a document released
    // meanwhile is freed only when the outermost one returns.
    struct TBusy {
        explicit TBusy(TZendraHtmlViewCore &core) : Core(core) { ++Core.BusyCount; }
        ~TBusy() { Core.EndBusy(); }
        TBusy(const TBusy &) = delete;
        TBusy &operator=(const TBusy &) = delete;
        TZendraHtmlViewCore &Core;
    };

    // Documents.
    void ReleaseDocument();
    void EndBusy();
    static void DocumentChanged(void *context, TZendraDocument &document);
    void HandleAnchorClick(TZendraElement &element, std::string_view url);
    // False when the text is not an SVG document; else the picture replaces the document.
    bool LoadPicture(std::string_view text);
    void PaintPicture(const TZendraWebColor &background);

    // Geometry.
    float ViewWidth() const;
    float ViewHeight() const;
    float ScrollRange() const { return std::max(0.0f, ContentHeight - ViewHeight()); }
    void ToCss(int32_t x, int32_t y, int32_t &cssX, int32_t &cssY) const;
    void ApplyViewport();
    void ClampScroll();
    void ScrollTo(float y) { SetScrollY(std::clamp(y, 0.0f, ScrollRange())); }

    // Repainting.
    void Repaint();
    void RepaintCss(float x, float y, float width, float height);
    void RepaintBar();
    void ApplyMediaChange();

    // The scroll bar.
    bool BarVisible() const;
    float BarZoneLeft() const;
    void BarGeometry(float &trackHeight, float &thumbTop, float &thumbHeight) const;
    void PaintBar(const TZendraPosition &dirty);
    void ShowBar();
    void StartFade();
    void FadeTick();
    void SetOverBar(bool over);

    // Selection and auto-scroll.
    void UpdateAutoScroll(int32_t y, int32_t moved);
    void StopAutoScroll();
    void AutoScrollTick();
    bool ExtendSelectionTo(int32_t x, int32_t y);
    void ResetCaret();

    // Animation.
    void Reschedule();
    void AnimationTick();

    std::unique_ptr<TZendraDocument> Document;
    TZendraNativeContainer Container;
    TZendraCanvas *Canvas; // not owned
    std::vector<std::string> Source;
    std::string BaseUrl, UserCss;
    bool NeedsLayout = true;
    float ScrollY = 0, ContentHeight = 0;
    double Zoom = 1.0;
    TZendraScrollbarSettings Scrollbar;
    bool Pressed = false, WordSelection = false, DraggingThumb = false;
    float DragOffset = 0;
    tvui::TTimer AutoScrollTimer;
    float AutoScrollSpeed = 0;
    int32_t AutoScrollLevel = 0;
    int32_t LastX = 0, LastY = 0;
    uint32_t AnchorJumpTime = 0;
    int32_t BusyCount = 0;
    std::vector<std::unique_ptr<TZendraDocument>> Deferred;
    std::unique_ptr<TZendraSvgCanvasRenderer> Picture;
    std::vector<std::unique_ptr<TZendraSvgCanvasRenderer>> DeferredPictures;
    TZendraTimedAnimationCursor *SvgCursor = nullptr; // in Cursors
    float SvgWidth = 0, SvgHeight = 0;
    bool SelectionAllowed = false;
    int32_t LastWidth = -1, LastHeight = -1;
    double LastScale = 0;
    int32_t LoadCount = 0;
    float ScrollbarOpacity = 0;
    bool OverBar = false;
    tvui::TTimer FadeTimer;
    tvui::TTimer AnimationTimer;
    std::vector<std::unique_ptr<TZendraAnimationCursorBase>> Cursors;
};

// True when any of the text's first 4,096 bytes is a control character other than tab, line feed,
// vertical tab, form feed and carriage return.
bool IsBinaryText(std::string_view text);

} // namespace zendra
