// The host's images: the key an image is cached under, loading by source (named images, the
// program's resources, data URIs, the fetch hook, files), decoding stills and animations, the
// 5-second memory of failures, named images replacing earlier ones, and the lifetime of
// animations that a cursor may still show.
#include <algorithm>

#include "animated_image_loader.h"
#include "apng_decoder.h"
#include "canvas_files.h"
#include "gif_decoder.h"
#include "native_container.h"
#include "url_resolution.h"
#include "webp_animation.h"
#include "zendra_data_uri.h"

namespace zendra {

namespace {

// Each check gets the same stream in turn. A GIF counts as animated whatever its number of frames;
// DecodeAnimation sorts out those with one.
bool IsAnimatedData(TStream &stream) {
    return IsGifData(&stream) || IsApngData(&stream) || IsAnimatedWebPData(&stream);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Only a regular file within the canvas's cap: a folder, a device or a pipe is a failed image.
bool ReadFile(const std::string &path, TMemoryStream &stream) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return false;
    stream.Write(bytes.data(), bytes.size());
    stream.SetPosition(0);
    return true;
}

} // namespace

// Looks at no more than 12 bytes and puts the position back, so a decoder can start from the same
// place. Fewer than 4 bytes are unknown.
int32_t DetectImageFormat(TStream &stream) {
    const uint64_t start = stream.Position();
    uint8_t b[12] = {};
    const size_t n = stream.Read(b, sizeof b);
    stream.SetPosition(start);
    auto is = [&](std::string_view magic, size_t at = 0) {
        return n >= at + magic.size() &&
               std::string_view(reinterpret_cast<const char *>(b) + at, magic.size()) == magic;
    };
    if (n < 4)
        return 0;
    if (is("\x89PNG"))
        return 1;
    if (is("\xFF\xD8\xFF"))
        return 2;
    if (is("BM"))
        return 3;
    if (is("GIF8"))
        return 4;
    // The last form is a UTF-8 byte order mark followed by the start of a tag.
    if (is("<svg") || is("<?xm") || is("\xEF\xBB\xBF<"))
        return 5;
    // RIFF is a general container, so the type at byte 8 must match too; the four bytes between
    // them hold the size.
    if (n >= 12 && is("RIFF") && is("WEBP", 8))
        return 6;
    return 0;
}

std::string TZendraNativeContainer::ResolveUrl(std::string_view url, std::string_view baseUrl) const {
    if (IsUrlWithScheme(url))
        return std::string(url); // "ardeno:..." is not a file name to join to a folder
    return ResolveHostUrl(url, baseUrl.empty() ? std::string_view(BaseUrl) : baseUrl);
}

// Names, program resources and data URIs are their own keys, as no base applies to them. The
// length checks leave a bare "#", "@" or "data:" to be resolved like an ordinary URL; LoadBySource
// makes the same checks, and the two must agree.
std::string TZendraNativeContainer::ImageKey(std::string_view url, std::string_view baseUrl) const {
    if (((StartsWith(url, "#") || StartsWith(url, "@")) && url.size() >= 2) ||
        (StartsWith(url, "data:") && url.size() >= 6))
        return std::string(url);
    return ResolveUrl(url, baseUrl);
}

void TZendraNativeContainer::LoadImage(std::string_view url, std::string_view baseUrl, bool) {
    LoadImageByUrl(url, baseUrl);
}

// Looks in the animations, then the stills, then the recent failures, and only then loads. Every
// failure, including a picture past the budget, is remembered under its key: one that failed at
// second 100 gives 0 at 103 without a new attempt and is tried again from 105.
TZendraImageHandle TZendraNativeContainer::LoadImageByUrl(std::string_view url, std::string_view baseUrl) {
    const std::string key = ImageKey(url, baseUrl);
    if (auto found = Animations.find(key); found != Animations.end() && found->second->GetFrameCount() > 0)
        return found->second->GetFirstImage();
    if (auto found = Images.find(key); found != Images.end())
        return found->second;
    if (auto failed = Failed.find(key); failed != Failed.end() && Clock() - failed->second < kFailedImageRetrySeconds)
        return 0;
    const TZendraImageHandle image = LoadBySource(url, baseUrl, key);
    if (!image || !KeepWithinBudget(key, image)) {
        Failed[key] = Clock();
        return 0;
    }
    Failed.erase(key);
    // An animation owns its first image and frees it itself. Listing that handle in Images as well
    // would free it twice.
    if (!Animations.count(key))
        Images[key] = image;
    return image;
}

TZendraImageHandle TZendraNativeContainer::LoadBySource(std::string_view url, std::string_view baseUrl,
                                                        const std::string &key) {
    if (!Canvas)
        return 0;
    if (StartsWith(url, "#") && url.size() >= 2) {
        auto named = NamedImages.find(key);
        if (named == NamedImages.end())
            return 0;
        // The encoded bytes are used up by this first load; later requests are answered from
        // Images or Animations. The stream is moved out before the erase so that it lives through
        // the decoding.
        std::unique_ptr<TMemoryStream> stream = std::move(named->second);
        NamedImages.erase(named);
        stream->SetPosition(0);
        return DecodeStream(*stream, key);
    }
    if (StartsWith(url, "@") && url.size() >= 2) {
        TMemoryStream stream;
        if (!ReadResource || !ReadResource(url.substr(1), stream))
            return 0;
        stream.SetPosition(0);
        // The empty key also keeps DecodeAnimation from storing the animation, so the caller
        // receives a plain still that it owns.
        return DecodeStream(stream, {}); // without a key: an animation shows its first frame
    }
    if (StartsWith(url, "data:") && url.size() >= 6) {
        std::unique_ptr<TMemoryStream> stream;
        if (!DecodeDataUri(url, stream) || !stream)
            return 0;
        stream->SetPosition(0);
        return DecodeStream(*stream, key);
    }
    const std::string resolved = ResolveUrl(url, baseUrl);
    if (IsUrlWithScheme(resolved)) {
        TMemoryStream stream;
        if (!Fetch(resolved, stream))
            return 0;
        return DecodeStream(stream, key);
    }
    return LoadImageFromFile(resolved, key);
}

// A success with no bytes counts as a failure. The stream is rewound because the hook leaves it
// wherever its writing ended.
bool TZendraNativeContainer::Fetch(std::string_view url, TMemoryStream &stream) {
    if (!OnFetchUrl)
        return false;
    bool success = false;
    OnFetchUrl(url, stream, success);
    if (!success || stream.Size() == 0)
        return false;
    stream.SetPosition(0);
    return true;
}

// Reads the file to look at its content, since the file name plays no part in the choice here.
// Animated data and WebP are decoded from the bytes; other formats, and those whose decoding gave
// nothing, go to the canvas by path. LoadBySource has already checked that there is a canvas.
TZendraImageHandle TZendraNativeContainer::LoadImageFromFile(const std::string &path, const std::string &key) {
    TZendraImageHandle image = 0;
    TMemoryStream stream;
    if (!ReadFile(path, stream) || stream.Size() == 0)
        return 0;
    bool refused = false;
    if (IsAnimatedData(stream))
        image = DecodeAnimation(stream, key, refused);
    else if (DetectImageFormat(stream) == 6)
        image = DecodeStream(stream, key);
    // A refused animation returns 0 here instead of falling through to the canvas, which would
    // decode a still of it.
    return image || refused ? image : Canvas->LoadImageFile(path);
}

TZendraImageHandle TZendraNativeContainer::DecodeStream(TStream &stream, const std::string &key) {
    if (!Canvas)
        return 0;
    const uint64_t start = stream.Position();
    // The size counts from the current position, not from the start of the stream.
    const uint64_t size = stream.Seek(0, TSeekOrigin::End) - start;
    stream.SetPosition(start);
    if (size == 0)
        return 0;
    if (DetectImageFormat(stream) == 5) {
        std::vector<uint8_t> bytes(size);
        stream.Read(bytes.data(), bytes.size());
        return Canvas->LoadSvgImage(bytes.data(), int32_t(bytes.size()));
    }
    if (IsAnimatedData(stream)) {
        bool refused = false;
        // Zero without a refusal means that no animation could be made of the data, and the still
        // decoder below gets its turn.
        if (TZendraImageHandle image = DecodeAnimation(stream, key, refused); image || refused)
            return image;
    }
    // The checks and the attempt above may have moved the position, and the still decoder has to
    // start at the first byte.
    stream.SetPosition(start);
    return Canvas->LoadImageFromStream(&stream);
}

TZendraImageHandle TZendraNativeContainer::DecodeAnimation(TStream &stream, const std::string &key, bool &refused) {
    const uint64_t start = stream.Position();
    // The smaller of the two is subtracted so that the unsigned result cannot wrap: with a budget
    // of 512 MB and 500 used, 12 are left; with 512 or more used, none.
    const size_t left = DocumentImageBudget - std::min(DocumentImageBytes, DocumentImageBudget);
    TZendraFrameFailure failure = TZendraFrameFailure::None;
    std::unique_ptr<TZendraAnimatedImage> animation =
        LoadAnimatedImage(*Canvas, &stream, std::min(kAnimationFrameBudget, left), &failure);
    // Too large or past the budget: a failed image, not a still of its first frame decoded anyway.
    refused = failure == TZendraFrameFailure::TooLarge || failure == TZendraFrameFailure::OverBudget;
    if (!animation || animation->GetFrameCount() == 0) {
        stream.SetPosition(start);
        return 0;
    }
    const TZendraImageHandle first = animation->GetFirstImage();
    if (animation->GetFrameCount() > 1 && !key.empty()) {
        // The reference is taken before the move, which empties the pointer; the object itself
        // stays where it is.
        TZendraAnimatedImage &stored = *animation;
        Animations[key] = std::move(animation);
        if (OnAnimatedImageLoaded)
            OnAnimatedImageLoaded(key, stored);
        return first;
    }
    // With one frame, or no key to store it under, the animation ends with this method. Taking the
    // image out hands its ownership to the caller.
    return animation->TakeFirstImage();
}

TZendraAnimatedImage *TZendraNativeContainer::GetAnimatedImage(std::string_view url, std::string_view baseUrl) {
    auto found = Animations.find(ImageKey(url, baseUrl));
    return found != Animations.end() ? found->second.get() : nullptr;
}

TZendraAnimationCursor *TZendraNativeContainer::StartFrameAnimation(TZendraElement &element,
                                                                    TZendraAnimatedImage &image) {
    return OnStartFrameAnimation ? OnStartFrameAnimation(element, image) : nullptr;
}

void TZendraNativeContainer::ReleaseAnimation(TZendraAnimationCursor *cursor) {
    if (cursor && OnReleaseAnimation)
        OnReleaseAnimation(cursor);
}

void TZendraNativeContainer::GetImageSize(std::string_view url, std::string_view baseUrl, float &width, float &height) {
    width = height = 0;
    if (TZendraImageHandle image = LoadImageByUrl(url, baseUrl))
        Canvas->GetImageSize(image, width, height);
}

// The size call loads the image, so the second lookup normally finds it in the cache. When there
// is no image, everything stays zero and hasRatio false.
void TZendraNativeContainer::GetImageIntrinsics(std::string_view url, std::string_view baseUrl, TZendraSizeF &size,
                                                bool &hasRatio, float &ratio) {
    size = {};
    hasRatio = false;
    ratio = 0;
    GetImageSize(url, baseUrl, size.Width, size.Height);
    if (TZendraImageHandle image = LoadImageByUrl(url, baseUrl))
        hasRatio = Canvas->GetImageAspectRatio(image, ratio);
}

void TZendraNativeContainer::FreeAnimation(TZendraAnimatedImage &animation) {
    if (Canvas)
        FreeAnimatedImage(*Canvas, animation);
}

// Takes the animation out of the map either way. One that a cursor still shows moves to
// RetiredAnimations, so its frames stay valid until a purge; the others are freed at once.
void TZendraNativeContainer::RetireAnimation(const std::string &key) {
    auto found = Animations.find(key);
    if (found == Animations.end())
        return;
    if (OnAnimationInUse && OnAnimationInUse(*found->second)) {
        RetiredAnimations.push_back(std::move(found->second));
    } else {
        FreeAnimation(*found->second);
    }
    Animations.erase(found);
}

void TZendraNativeContainer::PurgeRetiredAnimations(bool force) {
    // Going from the back, an erase shifts only entries already visited. Without the hook nothing
    // counts as in use.
    for (size_t i = RetiredAnimations.size(); i-- > 0;) {
        TZendraAnimatedImage &animation = *RetiredAnimations[i];
        if (force || !OnAnimationInUse || !OnAnimationInUse(animation)) {
            FreeAnimation(animation);
            RetiredAnimations.erase(RetiredAnimations.begin() + std::ptrdiff_t(i));
        }
    }
}

// Only copies the bytes; decoding waits for the first request. The earlier picture of that name,
// still or animated, has to leave the caches first, or LoadImageByUrl would go on returning it.
void TZendraNativeContainer::AddImage(std::string_view name, TStream &stream) {
    std::string key(1, '#');
    key += name; // not "#" + name: GCC 12 warns of an overlap it imagines there
    PurgeRetiredAnimations(false);
    RetireAnimation(key);
    if (auto still = Images.find(key); still != Images.end()) {
        if (Canvas)
            Canvas->FreeImage(still->second);
        Images.erase(still);
    }
    auto copy = std::make_unique<TMemoryStream>();
    stream.SetPosition(0);
    uint8_t buffer[65536];
    for (size_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;)
        copy->Write(buffer, n);
    copy->SetPosition(0);
    NamedImages[key] = std::move(copy);
    // Forgets all failures, so a name requested before it was registered works at once instead of
    // after the retry time.
    Failed.clear();
}

// Named images belong to the program and are not counted. An animation counts the bytes it keeps,
// a still four bytes a pixel: 1000 by 500 pixels take 2,000,000.
bool TZendraNativeContainer::KeepWithinBudget(const std::string &key, TZendraImageHandle image) {
    if (StartsWith(key, "#"))
        return true;
    size_t bytes = 0;
    if (auto animation = Animations.find(key); animation != Animations.end()) {
        bytes = animation->second->KeptBytes();
    } else {
        float width = 0, height = 0;
        Canvas->GetImageSize(image, width, height);
        bytes = size_t(std::max(width, 0.0f)) * size_t(std::max(height, 0.0f)) * 4;
    }
    // Compares with what is left instead of adding to the total, so a huge picture cannot overflow
    // the sum.
    if (bytes <= DocumentImageBudget - std::min(DocumentImageBytes, DocumentImageBudget)) {
        DocumentImageBytes += bytes;
        return true;
    }
    // The load hook has already seen a stored animation, and a cursor may show it, so it is
    // retired and not simply freed.
    if (Animations.count(key))
        RetireAnimation(key);
    else
        Canvas->FreeImage(image);
    return false;
}

void TZendraNativeContainer::ReleaseDocumentResources() {
    Failed.clear();
    DocumentImageBytes = 0;
    for (auto it = Images.begin(); it != Images.end();) {
        if (StartsWith(it->first, "#")) {
            ++it;
            continue;
        }
        if (Canvas)
            Canvas->FreeImage(it->second);
        it = Images.erase(it);
    }
    // The keys are copied first because RetireAnimation erases from the map, which would
    // invalidate the iterator and the key of a loop over it.
    std::vector<std::string> documentAnimations;
    for (auto &[key, animation] : Animations)
        if (!StartsWith(key, "#"))
            documentAnimations.push_back(key);
    for (const std::string &key : documentAnimations)
        RetireAnimation(key);
    // Also catches animations retired earlier whose cursors have gone since; those still shown
    // wait for a later purge.
    PurgeRetiredAnimations(false);
}

} // namespace zendra
