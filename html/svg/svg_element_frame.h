// The frame every drawn element is drawn in, shared by the walk, the shapes and text. Internal to
// the renderer base.
#pragma once

#include "svg_renderer_base.h"

namespace zendra {

template <typename F>
void TZendraSvgRendererBase::DrawInFrame(const TDOMElement &element, const TZendraSvgState &state, bool withMask,
                                         F &&content) {
    SaveState();
    ApplyElementTransform(element);
    ApplyClipPath(element);
    bool masked = false;
    if (withMask)
        ApplyMask(element, masked);
    bool grouped = false;
    BeginOpacityGroup(state, grouped);
    content();
    if (grouped)
        EndGroup();
    if (masked)
        EndMask();
    RestoreState();
}

} // namespace zendra
