#include "animation_probe.h"

#include "apng_decoder.h"
#include "gif_decoder.h"
#include "webp_animation.h"

namespace zendra {

TZendraAnimationFormat DecodeAnimatedFrames(TStream *stream, TZendraRawAnimation &raw) {
    raw = {};
    if (IsGifData(stream))
        return DecodeGifFrames(stream, raw) ? TZendraAnimationFormat::Gif : TZendraAnimationFormat::None;
    if (IsApngData(stream))
        return DecodeApngFrames(stream, raw) ? TZendraAnimationFormat::Apng : TZendraAnimationFormat::None;
    if (IsAnimatedWebPData(stream))
        return DecodeAnimatedWebPFrames(stream, raw) ? TZendraAnimationFormat::WebP : TZendraAnimationFormat::None;
    return TZendraAnimationFormat::None;
}

} // namespace zendra
