// The host of the view: the one container the engine has. It draws every request on a canvas it
// is given and does not own, and it is where a page's resources come from: images by URL (files,
// data URIs, images the program registers by name, the program's resources, and through the fetch
// hook every URL with a scheme), the fonts of @font-face rules, imported style sheets, the media
// features and the language. It opens no network connection itself.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "animated_image.h"
#include "animation_cursor.h"
#include "memory_stream.h"
#include "zendra_canvas.h"
#include "zendra_container.h"

namespace zendra {

// What the host keeps of an imported style sheet: its text and the URL its own URLs resolve against.
struct TZendraCssCacheEntry {
    std::string Text, BaseUrl;
};

// Fills stream with the resource at url and sets success; called synchronously during layout and
// painting.
using TZendraFetchUrlEvent = std::function<void(std::string_view url, TMemoryStream &stream, bool &success)>;

// A failed image is not tried again for this many seconds.
constexpr double kFailedImageRetrySeconds = 5;
// The most bytes of decoded pictures one document keeps (each animation also stays within its own
// budget); a picture past it is a failed image.
constexpr size_t kDocumentImageBudget = size_t(512) << 20;

class TZendraNativeContainer : public TZendraContainer {
public:
    explicit TZendraNativeContainer(TZendraCanvas *canvas);
    ~TZendraNativeContainer() override;
    TZendraNativeContainer(const TZendraNativeContainer &) = delete;
    TZendraNativeContainer &operator=(const TZendraNativeContainer &) = delete;

    TZendraCanvas *GetCanvas() const { return Canvas; }
    // Form controls and inline SVG measure and paint directly on the canvas.
    TZendraCanvas *GetNativeCanvas() override { return Canvas; }
    bool GetCaretVisible() override { return CaretVisible; }

    // Fonts and text.
    void *CreateFont(const TZendraFontDescription &description, TZendraDocument &document,
                     TZendraFontMetrics &metrics) override;
    void DeleteFont(void *font) override;
    void UnloadFontFace(uint64_t webFont);
    float TextWidth(std::string_view text, void *font) override;
    void TransformText(std::string &text, int32_t transform) override;
    void SplitText(std::string_view text, TZendraSplitCallback callback, void *context) override;
    float PtToPx(float points);
    float GetDefaultFontSize() override { return DefaultFontSize; }
    std::string GetDefaultFontName() override { return DefaultFontName; }
    uint64_t GetMemoryBudget() override { return MemoryBudget; }

    // Drawing: the paint target argument is ignored, everything goes to the canvas.
    void DrawText(TZendraCanvas *, std::string_view text, void *font, const TZendraWebColor &color,
                  const TZendraPosition &rect) override;
    void FillRect(TZendraCanvas *, const TZendraPosition &rect, const TZendraWebColor &color) override;
    void DrawLine(TZendraCanvas *, float x1, float y1, float x2, float y2, const TZendraWebColor &color, float width,
                  int32_t style) override;
    void DrawBorders(TZendraCanvas *, const TZendraBorders &borders, const TZendraPosition &box, bool root) override;
    void DrawListMarker(TZendraCanvas *, const TZendraListMarker &marker) override;
    void DrawSolidFill(TZendraCanvas *, const TZendraBackgroundLayer &layer, const TZendraWebColor &color) override;
    void DrawBackground(TZendraCanvas *, const TZendraBackgroundLayer &layer, std::string_view url,
                        std::string_view baseUrl, uintptr_t image, double time) override;
    void DrawLinearGradient(TZendraCanvas *, const TZendraBackgroundLayer &layer,
                            const TZendraLinearGradientLayer &gradient) override;
    void DrawRadialGradient(TZendraCanvas *, const TZendraBackgroundLayer &layer,
                            const TZendraRadialGradientLayer &gradient) override;
    void DrawConicGradient(TZendraCanvas *, const TZendraBackgroundLayer &layer,
                           const TZendraConicGradientLayer &gradient) override;
    void SetClip(const TZendraPosition &box, const TZendraBorderRadii &radii) override;
    void DelClip() override;
    void PushLayer(float opacity) override;
    void PopLayer() override;
    void SaveState() override;
    void RestoreState() override;
    void ApplyTransform(float a, float b, float c, float d, float e, float f) override;
    bool SupportsTransforms() override;

    // Images.
    void LoadImage(std::string_view url, std::string_view baseUrl, bool redraw) override;
    // The canvas image of the URL, loaded on first use; 0 when it cannot be had.
    TZendraImageHandle LoadImageByUrl(std::string_view url, std::string_view baseUrl);
    void GetImageSize(std::string_view url, std::string_view baseUrl, float &width, float &height) override;
    void GetImageIntrinsics(std::string_view url, std::string_view baseUrl, TZendraSizeF &size, bool &hasRatio,
                            float &ratio) override;
    // The animation loaded for the URL, if any; loads nothing.
    TZendraAnimatedImage *GetAnimatedImage(std::string_view url, std::string_view baseUrl) override;
    // The cursor the start-frame-animation hook gives the element; none without the hook.
    TZendraAnimationCursor *StartFrameAnimation(TZendraElement &element, TZendraAnimatedImage &image) override;
    void ReleaseAnimation(TZendraAnimationCursor *cursor) override;
    // Registers the stream's bytes (copied) as the image "#" + name, replacing an earlier one.
    void AddImage(std::string_view name, TStream &stream);
    // Drops what a document loaded; images registered by name stay, decoded.
    void ReleaseDocumentResources();
    // Frees the retired animations no cursor shows any more (all of them when forced).
    void PurgeRetiredAnimations(bool force);
    // The key an image is cached and remembered under.
    std::string ImageKey(std::string_view url, std::string_view baseUrl) const;
    // ResolveHostUrl against the base (the container's when empty); a URL with a scheme of its own
    // stays as it is.
    std::string ResolveUrl(std::string_view url, std::string_view baseUrl) const;

    // Style sheets, links, the document's reports.
    void ImportCss(std::string &text, std::string_view url, std::string &baseUrl) override;
    void ClearCssCache() { CssCache.clear(); }
    void SetCaption(std::string_view text) override;
    void SetBaseUrl(std::string_view url) override { BaseUrl = url; }
    void OnAnchorClick(std::string_view url, TZendraElement &element) override;
    bool OnElementClick(TZendraElement &element) override;
    void SetCursor(std::string_view name) override { CursorName = name; }

    // The view.
    void GetClientRect(TZendraPosition &rect) override;
    void GetMediaFeatures(TZendraMediaFeatures &features) override;
    void GetLanguage(std::string &language, std::string &culture);

    std::string BaseUrl;
    float DefaultFontSize = 16;
    uint64_t MemoryBudget = 0; // what a document may take while it is built, 0 for no bound
    std::string DefaultFontName = "serif";
    float ViewportWidth = 1024, ViewportHeight = 768;
    std::string Caption, CursorName;
    bool CaretVisible = false;
    uint8_t MediaType = 3; // screen
    TZendraColorScheme ColorScheme = zcsAuto;

    // Hooks the view installs.
    TZendraFetchUrlEvent OnFetchUrl;
    std::function<bool(const TZendraAnimatedImage &)> OnAnimationInUse;
    std::function<void(TZendraElement &, std::string_view)> OnAnchorClicked;
    std::function<bool(TZendraElement &)> OnElementClicked;
    std::function<void(std::string_view url, TZendraAnimatedImage &)> OnAnimatedImageLoaded;
    std::function<TZendraAnimationCursor *(TZendraElement &, TZendraAnimatedImage &)> OnStartFrameAnimation;
    std::function<void(TZendraAnimationCursor *)> OnReleaseAnimation;
    std::function<void()> OnCaptionChanged;
    // The program's resource of that name ("@" + name URLs); none by default.
    std::function<bool(std::string_view name, TMemoryStream &stream)> ReadResource;
    // Seconds on a steady clock; tests set their own.
    std::function<double()> Clock;
    // The bytes of decoded pictures a document may keep.
    size_t DocumentImageBudget = kDocumentImageBudget;

private:
    TZendraImageHandle LoadBySource(std::string_view url, std::string_view baseUrl, const std::string &key);
    TZendraImageHandle DecodeStream(TStream &stream, const std::string &key);
    // The first frame's image, the animation kept under the key when it has more frames; refused
    // tells that the file was too large for its budgets (no still is made of it then).
    TZendraImageHandle DecodeAnimation(TStream &stream, const std::string &key, bool &refused);
    TZendraImageHandle LoadImageFromFile(const std::string &path, const std::string &key);
    // Counts the decoded picture against the document's budget; false (the picture freed) past it.
    bool KeepWithinBudget(const std::string &key, TZendraImageHandle image);
    void RetireAnimation(const std::string &key);
    void FreeAnimation(TZendraAnimatedImage &animation);
    bool Fetch(std::string_view url, TMemoryStream &stream);
    bool LoadFontFace(class TZendraFontFaceEntry &entry);

    TZendraCanvas *Canvas; // not owned
    std::map<std::string, TZendraImageHandle, std::less<>> Images;
    std::map<std::string, std::unique_ptr<TZendraAnimatedImage>, std::less<>> Animations;
    std::map<std::string, std::unique_ptr<TMemoryStream>, std::less<>> NamedImages;
    std::map<std::string, double, std::less<>> Failed;
    std::vector<std::unique_ptr<TZendraAnimatedImage>> RetiredAnimations;
    std::map<std::string, TZendraCssCacheEntry, std::less<>> CssCache;
    size_t DocumentImageBytes = 0; // the document's decoded pictures, named images not included
};

// The image format at the stream's position (which is kept): 0 unknown, 1 PNG, 2 JPEG, 3 BMP,
// 4 GIF, 5 SVG or XML, 6 WebP.
int32_t DetectImageFormat(TStream &stream);

// True when the system's windows are dark: the window colour's luminance below one half. False
// without a windowing system, as here.
bool IsSystemDarkMode();

} // namespace zendra
