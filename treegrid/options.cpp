// What each option, colour and scroll-bar setter does to a live tree.
#include "options.h"

#include "base_tree.h"
#include "header.h"

namespace arbolix {

void TCustomArbolixTreeOptions::SetPaintOptions(uint32_t value) {
    const uint32_t old = PaintOptions();
    if (value == old)
        return;
    // Only the switch from off to on brings toShowRoot along. It is added before the changed bits
    // are worked out, so they include it.
    if ((value & toFixedIndent) && !(old & toFixedIndent))
        value |= toShowRoot;
    TBaseArbolixTree &tree = *Owner;
    const uint32_t changed = old ^ value;
    // The worker reads these bits while it walks: it leaves the tree before they change.
    if (changed & (toChildrenAbove | toShowFilteredNodes))
        tree.InterruptValidation();
    Paint.store(value, std::memory_order_relaxed);
    if ((changed & toShowFilteredNodes) && !tree.Loading()) {
        // The recount runs inside an update bracket when there is a window. Without one the counts
        // are still brought up to date, as the new bit is already stored.
        if (tree.HandleAllocated())
            tree.BeginUpdate();
        tree.CountFilteredNodes((value & toShowFilteredNodes) != 0);
        if (tree.HandleAllocated())
            tree.EndUpdate();
    }
    // The value is kept either way; what follows concerns only a loaded tree with a window.
    if (!tree.HandleAllocated() || tree.Loading())
        return;
    if (changed & toThemeAware) {
        // Turning the option on while themes are inactive leaves tsUseThemes as it was.
        if ((value & toThemeAware) && tree.ThemesActive())
            tree.DoStateChange(tsUseThemes);
        else if (!(value & toThemeAware))
            tree.DoStateChange(0, tsUseThemes);
        tree.RedrawFrame();
    }
    if (changed & toChildrenAbove) {
        tree.InvalidateCache();
        // During an update the cache is only invalidated here, not validated.
        if (tree.UpdateCount() == 0) {
            tree.ValidateCache();
            tree.Invalidate();
        }
    }
    tree.Invalidate();
}

void TCustomArbolixTreeOptions::SetAutoOptions(uint32_t value) {
    const uint32_t old = AutoOptions();
    Auto.store(value, std::memory_order_relaxed);
    // toAutoSpanColumns is the one bit here whose change repaints at once.
    if (((old ^ value) & toAutoSpanColumns) && !Owner->Loading() && Owner->HandleAllocated())
        Owner->Invalidate();
}

void TCustomArbolixTreeOptions::SetSelectionOptions(uint32_t value) {
    const uint32_t old = SelectionOptions();
    Selection.store(value, std::memory_order_relaxed);
    TBaseArbolixTree &tree = *Owner;
    const uint32_t changed = old ^ value;
    const uint32_t turnedOn = changed & value;
    // Flipping toMultiSelect either way clears the selection, while a constraint does so only when
    // turned on. Going from 580 to 612 changes bit 32, toMultiSelect, and clears it.
    if ((changed & toMultiSelect) || (turnedOn & (toLevelSelectConstraint | toSiblingSelectConstraint)))
        tree.ClearSelection();
    // Tested before the assignment below, which would hide that another column had the focus. That
    // assignment also covers trees without a window and focus columns of 0 or less.
    if ((changed & toExtendedFocus) && !(value & toExtendedFocus) && tree.FocusedColumn > 0 && tree.HandleAllocated()) {
        tree.FocusedColumn = tree.Header().MainColumn();
        tree.Invalidate();
    }
    if (!(value & toExtendedFocus))
        tree.FocusedColumn = tree.Header().MainColumn();
}

void TCustomArbolixTreeOptions::SetMiscOptions(uint32_t value) {
    const uint32_t old = MiscOptions();
    Misc.store(value, std::memory_order_relaxed);
    TBaseArbolixTree &tree = *Owner;
    if (!tree.HandleAllocated() || tree.Loading())
        return;
    const uint32_t changed = old ^ value;
    if (changed & toCheckSupport)
        tree.Invalidate();
    // The window is recreated whether the bit goes on or off.
    if (changed & toFullRepaintOnResize)
        tree.RecreateWnd();
}

// Going through the setters gives the target tree its own repaints, selection clearing and window
// recreation. The target can end up with toShowRoot although the source lacks it, when
// toFixedIndent is newly turned on there.
void TCustomArbolixTreeOptions::AssignTo(TCustomArbolixTreeOptions &dest) const {
    dest.SetPaintOptions(PaintOptions());
    dest.SetAnimationOptions(AnimationOptions());
    dest.SetAutoOptions(AutoOptions());
    dest.SetSelectionOptions(SelectionOptions());
    dest.SetMiscOptions(MiscOptions());
}

// The values are matched to TATColorIndex by position alone: the ninth, clWindowText, is HotColor,
// and the last two leave the odd and even row colours unset.
TATColors::TATColors(TBaseArbolixTree *owner)
    : Owner(owner), Colors{clGrayText, clHighlight,     clHighlight, clHighlight, clGrayText,  clGrayText,  clBtnFace,
                           clBtnFace,  clWindowText,    clHighlight, clBtnFace,   clHighlight, clHighlight, clHighlight,
                           clGrayText, clHighlightText, clBtnFace,   clNone,      clNone} {}

void TATColors::Set(TATColorIndex index, TColor value) {
    if (index < 0 || index >= ColorCount || Colors[index] == value)
        return;
    Colors[index] = value;
    if (Owner->Loading() || !Owner->HandleAllocated())
        return;
    // The border is redrawn with the frame, the other colours with the client area.
    if (index == BorderColor)
        Owner->RedrawFrame();
    else
        Owner->Invalidate();
}

void TATColors::Assign(const TATColors &source) {
    // Owner is left alone, so the colours move but each object keeps serving its own tree.
    Colors = source.Colors;
    if (Owner->UpdateCount() == 0)
        Owner->Invalidate();
}

TColor TATColors::BackgroundColor() const {
    return clWindow;
}
TColor TATColors::HeaderFontColor() const {
    return Owner->Header().Font.Color;
}
TColor TATColors::NodeFontColor() const {
    return clWindowText;
}

void TScrollBarOptions::SetAlwaysVisible(bool value) {
    if (Visible == value)
        return;
    Visible = value;
    if (!Owner->Loading() && Owner->HandleAllocated())
        Owner->RecreateWnd();
}

void TScrollBarOptions::SetScrollBars(TScrollStyle value) {
    if (Bars == value)
        return;
    Bars = value;
    if (!Owner->Loading() && Owner->HandleAllocated())
        Owner->RecreateWnd();
}

// Visibility and bars can each recreate the window, so two differences mean two recreations. The
// remaining fields are copied without touching the tree.
void TScrollBarOptions::Assign(const TScrollBarOptions &source) {
    SetAlwaysVisible(source.Visible);
    SetScrollBars(source.Bars);
    Style = source.Style;
    HorzStep = source.HorzStep;
    VertStep = source.VertStep;
}

} // namespace arbolix
