/*
 * Asks each format's probe in turn and hands the stream to the decoder of the first that accepts
 * it.
 */
#include "animation_probe.h"

#include "apng_decoder.h"
#include "gif_decoder.h"
#include "webp_animation.h"

namespace zendra {

TZendraAnimationFormat DecodeAnimatedFrames(TStream *stream, TZendraRawAnimation &raw, size_t budget) {
    raw = {};
    // Stays as the answer when no probe accepts the stream.
    raw.Failure = TZendraFrameFailure::NotThisFormat;
    // An accepted stream is settled here: if its decoder fails, the other formats are not tried.
    if (IsGifData(stream))
        return DecodeGifFrames(stream, raw, SIZE_MAX, budget) ? TZendraAnimationFormat::Gif
                                                              : TZendraAnimationFormat::None;
    if (IsApngData(stream))
        return DecodeApngFrames(stream, raw, budget) ? TZendraAnimationFormat::Apng : TZendraAnimationFormat::None;
    if (IsAnimatedWebPData(stream))
        return DecodeAnimatedWebPFrames(stream, raw, budget) ? TZendraAnimationFormat::WebP
                                                             : TZendraAnimationFormat::None;
    return TZendraAnimationFormat::None;
}

} // namespace zendra
