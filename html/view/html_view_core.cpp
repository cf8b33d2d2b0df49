// The view core's life: creation with its host, loading a source into a document, releasing a
// document safely while its own code may still be on the stack, and following links.
#include "html_view_core.h"

#include "render_box.h"
#include "zendra_url.h"

#include "components/loop/timer_source.h"

#include <stdexcept>
#include <utility>

namespace zendra {

// Judges only the first 4096 bytes; one control byte below 0x20 other than tab, line feed,
// vertical tab, form feed or carriage return is enough, a zero byte included. The unsigned cast
// matters: with a signed char the bytes of UTF-8 characters from 0x80 up would be negative and
// count as control bytes.
bool IsBinaryText(std::string_view text) {
    const size_t n = std::min<size_t>(text.size(), 4096);
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r')
            return true;
    }
    return false;
}

// Setting the same colour again returns early, so OnChange, which the view core uses to repaint,
// runs only for a real change.
void TZendraScrollbarSettings::SetThumbColor(TZendraWebColor value) {
    if (value.Equals(ThumbColor))
        return;
    ThumbColor = value;
    if (OnChange)
        OnChange();
}

void TZendraScrollbarSettings::SetTrackColor(TZendraWebColor value) {
    if (value.Equals(TrackColor))
        return;
    TrackColor = value;
    if (OnChange)
        OnChange();
}

// Sets the timers up stopped; the code that needs one starts it. The container's hooks look up the
// public events when they are called, so handlers may be set or replaced after construction.
TZendraHtmlViewCore::TZendraHtmlViewCore(TZendraCanvas *canvas) : Container(canvas), Canvas(canvas) {
    for (tvui::TTimer *timer : {&AutoScrollTimer, &FadeTimer, &AnimationTimer})
        timer->SetEnabled(false);
    AutoScrollTimer.SetInterval(kAutoScrollInterval);
    FadeTimer.SetInterval(kFadeInterval);
    AnimationTimer.SetInterval(kMinTimerInterval);
    AutoScrollTimer.SetOnTimer([this] { AutoScrollTick(); });
    FadeTimer.SetOnTimer([this] { FadeTick(); });
    AnimationTimer.SetOnTimer([this] { AnimationTick(); });
    Scrollbar.OnChange = [this] { Repaint(); };
    // Milliseconds become seconds: 1500 ticks give 1.5.
    Container.Clock = [] { return tvui::GetTickCount() / 1000.0; };
    Container.OnAnchorClicked = [this](TZendraElement &element, std::string_view url) {
        HandleAnchorClick(element, url);
    };
    Container.OnElementClicked = [this](TZendraElement &element) {
        // Without a handler the click is reported as not handled.
        return OnElementClick ? OnElementClick(element) : false;
    };
    Container.OnFetchUrl = [this](std::string_view url, TMemoryStream &stream, bool &success) {
        if (OnFetchUrl)
            OnFetchUrl(url, stream, success);
    };
    Container.OnStartFrameAnimation = [this](TZendraElement &element, TZendraAnimatedImage &image) {
        return StartFrameAnimation(element, image);
    };
    Container.OnReleaseAnimation = [this](TZendraAnimationCursor *cursor) { ReleaseAnimation(cursor); };
    Container.OnAnimationInUse = [this](const TZendraAnimatedImage &image) { return IsAnimationInUse(image); };
}

TZendraHtmlViewCore::~TZendraHtmlViewCore() {
    for (tvui::TTimer *timer : {&AutoScrollTimer, &FadeTimer, &AnimationTimer})
        timer->SetEnabled(false);
    // The order matters: pictures and documents go while the container's hooks still stand, so
    // that an animation released on the way can reach ReleaseAnimation. The hooks are cleared
    // next, then the cursors, which point at images, and the container's document resources last.
    Picture.reset();
    Document.reset();
    Deferred.clear();
    DeferredPictures.clear();
    Container.OnAnchorClicked = nullptr;
    Container.OnElementClicked = nullptr;
    Container.OnFetchUrl = nullptr;
    Container.OnStartFrameAnimation = nullptr;
    Container.OnReleaseAnimation = nullptr;
    Container.OnAnimationInUse = nullptr;
    Cursors.clear();
    Container.ReleaseDocumentResources();
}

void TZendraHtmlViewCore::LoadHtml(std::string_view html, std::string_view baseUrl) {
    // Assigned directly, because SetBaseUrl would reload the old source first.
    BaseUrl = baseUrl;
    Container.SetBaseUrl(BaseUrl);
    Container.ClearCssCache();
    Source.clear();
    size_t start = 0;
    while (start <= html.size()) {
        const size_t end = html.find('\n', start);
        const size_t stop = end == std::string_view::npos ? html.size() : end;
        std::string_view line = html.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Text after the last line break counts as a line only if it is not empty: "a\r\nb\n"
        // gives "a" and "b", while the empty line inside "a\n\nb" is kept.
        if (end != std::string_view::npos || !line.empty())
            Source.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    Reload();
}

void TZendraHtmlViewCore::SetLines(const std::vector<std::string> &lines) {
    Source = lines;
    Reload();
}

void TZendraHtmlViewCore::LoadLines() {
    if (!Source.empty())
        Reload();
}

void TZendraHtmlViewCore::SetBaseUrl(std::string_view url) {
    if (url == BaseUrl)
        return;
    BaseUrl = url;
    Container.SetBaseUrl(BaseUrl);
    Reload();
}

void TZendraHtmlViewCore::SetUserCss(std::string_view css) {
    if (css == UserCss)
        return;
    UserCss = css;
    Reload();
}

// Rebuilds the view from Source: the old document goes first, then scrolling and mouse state are
// reset, and the joined lines become either a picture or a new document. An empty source or a
// missing canvas leaves a blank view.
void TZendraHtmlViewCore::Reload() {
    // Handlers called below may start another load. If this one is number 5 and a handler starts
    // number 6, the number no longer matches and this one stops without touching the newer
    // document.
    const int32_t load = ++LoadCount;
    ReleaseDocument();
    // Listeners hear of the reset only if there was a scroll position or a content height to
    // clear.
    if (ScrollY != 0 || ContentHeight != 0) {
        ScrollY = ContentHeight = 0;
        if (OnScrollChanged)
            OnScrollChanged();
    }
    NeedsLayout = true;
    StopAutoScroll();
    Pressed = WordSelection = DraggingThumb = false;
    if (Source.empty() || !Canvas) {
        Repaint();
        return;
    }
    std::string text;
    for (size_t i = 0; i < Source.size(); ++i) {
        if (i)
            text += '\n';
        text += Source[i];
    }
    // The old document is already released when this is thrown, so the view then has none.
    if (IsBinaryText(text))
        throw std::runtime_error("Binary content");
    // A source taken as a picture needs no document, and the parse events do not run for it.
    if (LoadPicture(text))
        return;
    if (OnBeforeParse)
        OnBeforeParse();
    if (load != LoadCount)
        return; // a rebuild from inside the handler won
    Container.SetBaseUrl(BaseUrl);
    ApplyViewport();
    // Held in a local until the load number is checked again; a document overtaken by a newer load
    // is dropped here.
    auto document = TZendraDocument::CreateFromString(std::move(text), &Container, {}, UserCss);
    if (load != LoadCount)
        return;
    Document = std::move(document);
    Document->Changed = &TZendraHtmlViewCore::DocumentChanged;
    Document->ChangedContext = this;
    if (OnAfterParse)
        OnAfterParse();
    Repaint();
}

// Only marks the layout as stale and asks for a repaint, so several changes in a row cost no
// layout here.
void TZendraHtmlViewCore::DocumentChanged(void *context, TZendraDocument &) {
    auto &core = *static_cast<TZendraHtmlViewCore *>(context);
    core.NeedsLayout = true;
    core.Repaint();
}

// Lets go of the document or picture. While BusyCount is above 0 their code may still be running
// further up the stack, so they move to the deferred lists, which EndBusy empties.
void TZendraHtmlViewCore::ReleaseDocument() {
    if (SvgCursor) {
        // The member is emptied before the cursor is destroyed, so it never points at a dead
        // cursor.
        ReleaseAnimation(std::exchange(SvgCursor, nullptr));
    }
    if (Picture) {
        if (BusyCount < 1)
            Picture.reset();
        else
            DeferredPictures.push_back(std::move(Picture));
    }
    SvgWidth = SvgHeight = 0;
    if (Document) {
        // Cut off first, so that a document waiting in the deferred list can no longer mark its
        // successor's layout as stale.
        Document->Changed = nullptr;
        if (BusyCount < 1)
            Document.reset();
        else
            Deferred.push_back(std::move(Document));
    }
    Container.ReleaseDocumentResources();
}

void TZendraHtmlViewCore::EndBusy() {
    // Busy sections nest, and only the end of the outermost one destroys what was set aside: going
    // from 2 to 1 returns here.
    if (--BusyCount > 0 || (Deferred.empty() && DeferredPictures.empty()))
        return;
    Deferred.clear();
    DeferredPictures.clear();
    // Runs after the documents are gone, as their elements may have been the last users of retired
    // animations.
    Container.PurgeRetiredAnimations(false);
}

// A URL that starts with "#" and has a name after it is followed inside the document; others, a
// lone "#" included, go to OnAnchorClick.
void TZendraHtmlViewCore::HandleAnchorClick(TZendraElement &element, std::string_view url) {
    if (url.size() < 2 || url[0] != '#') {
        if (OnAnchorClick)
            OnAnchorClick(element, url);
        return;
    }
    if (!Document)
        return;
    const std::string_view name = url.substr(1);
    // The name is tried as written first, so an anchor that really contains "%20" is found; only
    // then is it decoded, which lets "#a%20b" reach "a b".
    TZendraElement *target = Document->FindAnchor(name);
    if (!target) {
        target = Document->FindAnchor(UrlDecode(name));
    }
    // An anchor without a render item has no position, so the view stays where it is.
    TZendraRenderItem *item = target ? target->GetRenderItem() : nullptr;
    if (!item)
        return;
    ScrollTo(static_cast<TZendraRenderBox *>(item)->GetAbsolutePosition().Y);
    AnchorJumpTime = tvui::GetTickCount();
    if (AnchorJumpTime == 0)
        AnchorJumpTime = 1; // 0 means no jump
    Repaint();
}

} // namespace zendra
