// The tree's option object (five published bit sets), its colour object (nineteen colours) and its
// scroll-bar options, with what each setter does to a live tree.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace arbolix {

// A forward declaration is enough here, as only pointers to the tree are kept; the setters that
// call into it are defined in the source file.
class TBaseArbolixTree;
using TColor = int32_t;

// TATPaintOption bits.
enum : uint32_t {
    toHideFocusRect = 1u << 0,
    toHideSelection = 1u << 1,
    toHotTrack = 1u << 2,
    toPopupMode = 1u << 3,
    toShowButtons = 1u << 4,
    toShowDropmark = 1u << 5,
    toShowHorzGridLines = 1u << 6,
    toShowRoot = 1u << 7,
    toShowRootTreeLines = 1u << 8,
    toShowTreeLines = 1u << 9,
    toShowVertGridLines = 1u << 10,
    toThemeAware = 1u << 11,
    toUseBlendedImages = 1u << 12,
    toGhostedIfUnfocused = 1u << 13,
    toFullVertGridLines = 1u << 14,
    toAlwaysHideSelection = 1u << 15,
    toUseBlendedSelection = 1u << 16,
    // Together with toShowFilteredNodes, this is a bit the validation worker reads, so it may
    // change only after the worker has been interrupted.
    toChildrenAbove = 1u << 17,
    // SetPaintOptions adds toShowRoot when this is turned on. Clearing toShowRoot later, with this
    // bit still set, is accepted.
    toFixedIndent = 1u << 18,
    toShowFilteredNodes = 1u << 19,
};
// TATAnimationOption bits.
enum : uint32_t { toAnimatedToggle = 1u << 0, toAdvancedAnimatedToggle = 1u << 1 };
// TATAutoOption bits.
enum : uint32_t {
    toAutoDropExpand = 1u << 0,
    toAutoExpand = 1u << 1,
    toAutoScroll = 1u << 2,
    toAutoScrollOnExpand = 1u << 3,
    toAutoSort = 1u << 4,
    toAutoSpanColumns = 1u << 5,
    toAutoTristateTracking = 1u << 6,
    toAutoHideButtons = 1u << 7,
    toAutoDeleteMovedNodes = 1u << 8,
    toAutoChangeScale = 1u << 9,
    toAutoFreeOnCollapse = 1u << 10,
    toAutoBidiColumnOrdering = 1u << 11,
};
// TATSelectionOption bits.
enum : uint32_t {
    toDisableDrawSelection = 1u << 0,
    // While this is off, every call of SetSelectionOptions puts the focus back in the header's
    // main column.
    toExtendedFocus = 1u << 1,
    toFullRowSelect = 1u << 2,
    toLevelSelectConstraint = 1u << 3,
    toMiddleClickSelect = 1u << 4,
    toMultiSelect = 1u << 5,
    toRightClickSelect = 1u << 6,
    toSiblingSelectConstraint = 1u << 7,
    toCenterScrollIntoView = 1u << 8,
    toSimpleDrawSelection = 1u << 9,
    toAlwaysSelectNode = 1u << 10,
    toRestoreSelection = 1u << 11,
};
// TATMiscOption bits.
enum : uint32_t {
    toCheckSupport = 1u << 0,
    toFullRepaintOnResize = 1u << 1,
    toGridExtensions = 1u << 2,
    toToggleOnDblClick = 1u << 3,
    toReadOnly = 1u << 4,
    toVariableNodeHeight = 1u << 5,
    toFullRowDrag = 1u << 6,
    toNodeHeightResize = 1u << 7,
    toNodeHeightDblClickResize = 1u << 8,
    toReverseFullExpandHotKey = 1u << 9,
};

// 1 + 16 + 32 + 128 + 512 + 2048 + 4096: toHideFocusRect, toShowButtons, toShowDropmark,
// toShowRoot, toShowTreeLines, toThemeAware and toUseBlendedImages.
constexpr uint32_t DefaultPaintOptions = 6833;
constexpr uint32_t DefaultAnimationOptions = 0;
// 1 + 8 + 16 + 64 + 256 + 512: toAutoDropExpand, toAutoScrollOnExpand, toAutoSort,
// toAutoTristateTracking, toAutoDeleteMovedNodes and toAutoChangeScale.
constexpr uint32_t DefaultAutoOptions = 857;
// 4 + 64 + 512: toFullRowSelect, toRightClickSelect and toSimpleDrawSelection.
constexpr uint32_t DefaultSelectionOptions = 580;
// 2 + 8: toFullRepaintOnResize and toToggleOnDblClick.
constexpr uint32_t DefaultMiscOptions = 10;

// The option sets are read by the validation worker too (children above, filtered nodes shown),
// hence atomic words; every setter runs on the main thread.
class TCustomArbolixTreeOptions {
public:
    // The owner must not be null and must outlive this object, since setters use it unchecked.
    explicit TCustomArbolixTreeOptions(TBaseArbolixTree *owner) : Owner(owner) {}
    virtual ~TCustomArbolixTreeOptions() = default;

    // A relaxed load yields a whole word but orders nothing around it. Code that needs the tree's
    // data to agree with the bits has to keep the worker out by other means.
    uint32_t PaintOptions() const { return Paint.load(std::memory_order_relaxed); }
    uint32_t AnimationOptions() const { return Animation.load(std::memory_order_relaxed); }
    uint32_t AutoOptions() const { return Auto.load(std::memory_order_relaxed); }
    uint32_t SelectionOptions() const { return Selection.load(std::memory_order_relaxed); }
    uint32_t MiscOptions() const { return Misc.load(std::memory_order_relaxed); }

    void SetPaintOptions(uint32_t value);
    // Only stores the word; the tree is neither repainted nor told.
    void SetAnimationOptions(uint32_t value) { Animation.store(value, std::memory_order_relaxed); }
    void SetAutoOptions(uint32_t value);
    void SetSelectionOptions(uint32_t value);
    void SetMiscOptions(uint32_t value);
    // Every set through its setter: paint, animation, auto, selection, misc.
    virtual void AssignTo(TCustomArbolixTreeOptions &dest) const;

    TBaseArbolixTree *GetOwner() const { return Owner; }

private:
    TBaseArbolixTree *Owner;
    // The defaults are placed directly, without the setters, so building the object does not call
    // into a tree that may itself still be under construction.
    std::atomic<uint32_t> Paint{DefaultPaintOptions};
    std::atomic<uint32_t> Animation{DefaultAnimationOptions};
    std::atomic<uint32_t> Auto{DefaultAutoOptions};
    std::atomic<uint32_t> Selection{DefaultSelectionOptions};
    std::atomic<uint32_t> Misc{DefaultMiscOptions};
};

// Component-library colours as the window layer reads them: clSystemColor | a COLOR_* index.
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
// Its top byte is not the 0xFF of clSystemColor, so it cannot be mistaken for a system colour.
constexpr TColor clNone = 0x1FFFFFFF; // "not set"
constexpr TColor clDefault = 0x20000000;
// Gives 0xFF000005, which is negative as a TColor; a test for system colours must look at the top
// byte, not at the size of the value.
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;

// The values index TATColors::Colors. A new colour goes before ColorCount and needs its default at
// the same position in the constructor's list, or the later defaults shift to the wrong names.
enum TATColorIndex : int {
    DisabledColor,
    DropMarkColor,
    DropTargetColor,
    FocusedSelectionColor,
    GridLineColor,
    TreeLineColor,
    UnfocusedSelectionColor,
    BorderColor,
    HotColor,
    FocusedSelectionBorderColor,
    UnfocusedSelectionBorderColor,
    DropTargetBorderColor,
    SelectionRectangleBlendColor,
    SelectionRectangleBorderColor,
    HeaderHotColor,
    SelectionTextColor,
    UnfocusedColor,
    OddRowColor,
    EvenRowColor,
    ColorCount
};

class TATColors {
public:
    explicit TATColors(TBaseArbolixTree *owner);
    // Unlike Set, this does not check the range, so the index must be from 0 to ColorCount - 1.
    TColor Get(TATColorIndex index) const { return Colors[index]; }
    void Set(TATColorIndex index, TColor value);
    // Copies the nineteen colours, then repaints the tree unless it is updating.
    void Assign(const TATColors &source);
    // The tree's background, the header font's and the tree font's colours.
    TColor BackgroundColor() const;
    // Read from the header at each call and not held in Colors, so Assign does not carry it over.
    TColor HeaderFontColor() const;
    TColor NodeFontColor() const;

private:
    TBaseArbolixTree *Owner;
    std::array<TColor, ColorCount> Colors;
};

enum class TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
enum class TScrollBarStyle : uint8_t { sbmRegular, sbm3D };

// Holds the scroll-bar settings of one tree. Only visibility and the choice of bars reach the
// window, which is recreated for them once the tree is loaded and has a handle. The style and the
// increments are plain values for others to read.
class TScrollBarOptions {
public:
    explicit TScrollBarOptions(TBaseArbolixTree *owner) : Owner(owner) {}
    bool AlwaysVisible() const { return Visible; }
    TScrollStyle ScrollBars() const { return Bars; }
    TScrollBarStyle ScrollBarStyle() const { return Style; }
    uint16_t HorizontalIncrement() const { return HorzStep; }
    uint16_t VerticalIncrement() const { return VertStep; }
    void SetAlwaysVisible(bool value);
    void SetScrollBars(TScrollStyle value);
    // Takes effect only when someone next reads it, as no repaint or recreation follows.
    void SetScrollBarStyle(TScrollBarStyle value) { Style = value; }
    void SetHorizontalIncrement(uint16_t value) { HorzStep = value; }
    void SetVerticalIncrement(uint16_t value) { VertStep = value; }
    void Assign(const TScrollBarOptions &source);
    TBaseArbolixTree *GetOwner() const { return Owner; }

private:
    TBaseArbolixTree *Owner;
    bool Visible = false;
    TScrollStyle Bars = TScrollStyle::ssBoth;
    TScrollBarStyle Style = TScrollBarStyle::sbmRegular;
    uint16_t HorzStep = 20, VertStep = 20;
};

} // namespace arbolix
