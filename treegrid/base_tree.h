// TBaseArbolixTree: the tree-grid control's core without its window. It keeps a tree of fixed-size
// node records, each followed by the caller's data, and asks its owner for everything else through
// events. Nodes come into being by child counts and are initialised only when something reaches
// them; per-subtree totals of counts and heights keep the scroll range exact without a walk; a
// position cache (one entry per 2,000 visible nodes) built by the process's validation worker
// makes lookups by position cheap. The window layer's tree overrides the window hooks.
#pragma once

#include "font.h"
#include "hit_info.h"
#include "node.h"
#include "node_pool.h"
#include "options.h"
#include "renderer.h"
#include "tree_geometry.h"
#include "tree_hints.h"
#include "tree_properties.h"
#include "tree_events.h"
#include "tree_states.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace zendra {
class TZendraDrawingCanvas;
class TZendraBitmap;
class TZendraCanvas;
struct TZendraPixelTarget;
} // namespace zendra
namespace tvui {
class TImageList;
struct TScrollInfo;
} // namespace tvui

namespace arbolix {

class TATHeader;
class TBaseArbolixTree;
struct TTreeCellPaintInfo;
struct TTreeImageInfo;
class TTreeImageCache;

using TATGetHelpContextEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, int32_t &context)>;

class EArbolixTreeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry of the position cache: a visible node and the absolute top of its row.
struct TCacheEntry {
    PArbolixNode Node = nullptr;
    uint32_t AbsoluteTop = 0;
};

// A ready walk over the tree in one of thirteen modes (0..12, below); usable in a range for.
struct TATNodeEnumeration {
    enum Mode : uint8_t {
        neAll,
        neChecked,
        neChildren,
        neInitialized,
        neLeaves,
        neLevel,
        neNoInit,
        neSelected,
        neSelectedNoInit,
        neVisible,
        neVisibleChildren,
        neVisibleChildrenNoInit,
        neVisibleNoInit,
    };
    uint8_t EnumMode = neAll;
    TBaseArbolixTree *Tree = nullptr;
    bool ConsiderChildrenAbove = false; // the selected-only flag shares this byte
    PArbolixNode Node = nullptr;        // the parent for the children modes
    uint32_t Level = 0;
    uint8_t CheckState = 0;
    bool IncludeFiltered = false;

    // The first node when current is null, else the one after it; null at the end.
    PArbolixNode GetNext(PArbolixNode current) const;

    struct Iterator {
        const TATNodeEnumeration *Owner;
        PArbolixNode Current;
        PArbolixNode operator*() const { return Current; }
        Iterator &operator++() {
            Current = Owner->GetNext(Current);
            return *this;
        }
        bool operator!=(const Iterator &other) const { return Current != other.Current; }
    };
    Iterator begin() const { return {this, GetNext(nullptr)}; }
    Iterator end() const { return {this, nullptr}; }
};

class TBaseArbolixTree {
public:
    using TCanvas = zendra::TZendraDrawingCanvas;
    TBaseArbolixTree();
    virtual ~TBaseArbolixTree();
    TBaseArbolixTree(const TBaseArbolixTree &) = delete;
    TBaseArbolixTree &operator=(const TBaseArbolixTree &) = delete;

    // --- Node store.
    PArbolixNode RootNode() const { return Root; }
    uint32_t RootNodeCount() const { return Root->ChildCount; }
    void SetRootNodeCount(uint32_t value);
    void SetChildCount(PArbolixNode node, uint32_t newChildCount);
    PArbolixNode AddChild(PArbolixNode parent, const void *userData = nullptr);
    void InitNode(PArbolixNode node);
    void InitChildren(PArbolixNode node);
    void DeleteNode(PArbolixNode node, bool reindex = true);
    void DeleteChildren(PArbolixNode node, bool resetHasChildren = false);
    void Clear();

    void *GetNodeData(PArbolixNode node);
    template <typename T> T *GetNodeData(PArbolixNode node) { return static_cast<T *>(GetNodeData(node)); }
    int32_t AllocateInternalDataArea(int32_t size);
    int32_t InternalDataSize() const { return InternalData; }
    int32_t NodeDataSize() const { return DataSize; }
    void SetNodeDataSize(int32_t value);

    uint32_t GetNodeHeight(PArbolixNode node);
    void SetNodeHeight(PArbolixNode node, uint32_t value);
    uint32_t DefaultNodeHeight() const { return DefaultHeight; }
    void SetDefaultNodeHeight(uint32_t value);
    TATDensity Density() const { return DensityValue; }
    void SetDensity(TATDensity value);
    uint32_t VisibleCount() const { return Visible; }

    // --- Queries.
    uint32_t GetChildCount(PArbolixNode node) const;
    bool Expanded(PArbolixNode node) const;
    bool Selected(PArbolixNode node) const;
    PArbolixNode GetParent(PArbolixNode node) const;
    bool HasAsParent(PArbolixNode node, PArbolixNode potential) const;
    uint32_t GetNodeLevel(PArbolixNode node) const;
    bool FullyVisible(PArbolixNode node) const;
    bool IsEffectivelyFiltered(PArbolixNode node) const;
    bool IsEffectivelyVisible(PArbolixNode node) const;
    bool HasFilteredNodes();
    bool IsFirstVisibleChild(PArbolixNode parent, PArbolixNode node);
    bool IsLastVisibleChild(PArbolixNode parent, PArbolixNode node);
    bool HasVisibleNextSibling(PArbolixNode node);
    bool HasVisiblePreviousSibling(PArbolixNode node);
    uint32_t GetVisibleSubtreeCount(PArbolixNode node);
    int32_t GetLevelDifference(PArbolixNode nodeA, PArbolixNode nodeB) const;
    uint32_t GetTopLevelIndex(PArbolixNode node);
    int32_t CompareNodePositions(PArbolixNode node1, PArbolixNode node2, bool considerChildrenAbove = false) const;

    // --- Expanding, hiding and filtering (the parts that need no window).
    void ToggleNode(PArbolixNode node);
    void SetExpanded(PArbolixNode node, bool value);
    void SetFiltered(PArbolixNode node, bool value);
    void SetVisible(PArbolixNode node, bool value);
    // After an expand with toAutoScrollOnExpand: a subtree that runs past the window's bottom is
    // brought into view (its last node at the bottom, or the node at the top when it is taller
    // than the window); answers whether the tree scrolled.
    bool ScrollExpandedIntoView(PArbolixNode node);

    // --- Whole-tree operations.
    void FullExpand(PArbolixNode node = nullptr);
    void FullCollapse(PArbolixNode node = nullptr);
    virtual void ReinitNode(PArbolixNode node, bool recursive);
    void ReinitChildren(PArbolixNode node, bool recursive);
    void ResetNode(PArbolixNode node);
    void DeleteSelectedNodes();
    void InternalConnectNode(PArbolixNode node, PArbolixNode destination, TATNodeAttachMode mode);
    // Moves a node with its subtree before or after target or in as its first or last child
    // (target null: the root); not into its own subtree, and only when DoNodeMoving allows.
    // Answers whether it moved; OnNodeMoved and a structure change follow.
    bool MoveTo(PArbolixNode node, PArbolixNode target, TATNodeAttachMode mode);
    // The layout for a new resolution: heights by the vertical factor, widths by the horizontal.
    void AdjustLayoutForDpi(float verticalFactor, float horizontalFactor);
    // The font changed and its "Tg" is textHeight pixels high: with toAutoChangeScale the default
    // height grows to it.
    void FontChanged(int32_t textHeight);
    // Copies the settings of another tree (not under toReadOnly), each through its setter; the
    // window's tree adds its control's.
    virtual void Assign(const TBaseArbolixTree &source);
    // The standard edit actions: answers whether the action was handled.
    bool ExecuteAction(TATStandardAction action);

    // --- Updates and sorting.
    void BeginUpdate();
    void EndUpdate();
    uint32_t UpdateCount() const { return Updates; }
    void Sort(PArbolixNode node, TColumnIndex column, TSortDirection direction, bool doInit = true);
    void SortTree(TColumnIndex column, TSortDirection direction, bool doInit = true);

    // --- Selection: an array sorted by node address, with constraints and batch additions.
    void SetSelected(PArbolixNode node, bool value);
    void ClearSelection();
    uint32_t SelectedCount() const { return SelectionCount; }
    void AddToSelection(PArbolixNode node);
    void AddToSelection(const PArbolixNode *nodes, uint32_t count, bool forceInsert = false);
    void RemoveFromSelection(PArbolixNode node);
    void SelectAll(bool visibleOnly);
    void SelectRange(PArbolixNode startNode, PArbolixNode endNode, bool addOnly = true);
    void HandleClickSelection(PArbolixNode lastFocused, PArbolixNode newNode, tvui::TShiftState shift,
                              bool dragPending);
    // The rubber band moved from oldRect to newRect (absolute tree pixels): answers whether the
    // selection changed.
    bool HandleDrawSelection(tvui::TRect oldRect, tvui::TRect newRect);
    // The selected nodes in tree order; with resolve, without those whose ancestor is selected.
    std::vector<PArbolixNode> GetSortedSelection(bool resolve);
    // The raw selection array in address order (for checks and tests).
    std::vector<PArbolixNode> SelectionArray() const;
    int32_t LastSelectionLevel() const { return SelectionLevel; }
    bool SelectionLocked = false;
    // The shift state of the gesture under way (the rubber band reads its Ctrl bit).
    tvui::TShiftState DrawSelShiftState = 0;
    // Reports a selection change, at once or after ChangeDelay (timer 5).
    void Change(PArbolixNode node);
    PArbolixNode FocusedNode = nullptr;

    // --- Check states.
    void SetCheckState(PArbolixNode node, TCheckState value);
    void SetCheckType(PArbolixNode node, uint8_t value);
    static TCheckState DetermineNextCheckState(uint8_t type, uint8_t state);
    bool SetCheckStateInternal(PArbolixNode node, TCheckState value);
    bool CheckParentCheckState(PArbolixNode node, TCheckState newState);
    void UpdateColumnCheckState(TColumnIndex column);

    // --- Focus and keys.
    void SetFocusedNode(PArbolixNode node);
    void SetFocusedColumn(TColumnIndex column);
    // WM_KEYDOWN, WM_KEYUP and the character that follows a key: the key table.
    void HandleKeyDown(uint16_t key, tvui::TShiftState shift);
    void HandleKeyUp(uint16_t key, tvui::TShiftState shift);
    void HandleChar(const std::string &character);
    PArbolixNode PendingCheckNode() const { return CheckNode; }
    // The key's character through the keyboard layout (Ctrl masked out); 0 for none.
    virtual char32_t KeyToCharacter(uint16_t key, tvui::TShiftState shift) const;
    // One step of the incremental search with a typed character (UTF-8; "\b" is backspace);
    // timer 7 ends the search after IncrementalSearchTimeout.
    void HandleIncrementalSearch(const std::string &character);
    // The help context F1 found (the last one shown), and the tree's own.
    int32_t HelpContext = 0, ShownHelpContext = 0;
    virtual int32_t ControlHelpContext() const { return HelpContext; }

    // --- Mouse: presses, moves, releases, double clicks and the wheel at client points.
    void HandleMouseDown(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y);
    void HandleMouseMove(tvui::TShiftState shift, int32_t x, int32_t y);
    void HandleMouseUp(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y);
    void HandleMouseDblClick(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y);
    // A wheel turn of delta (120 a notch, fractions too) scrolls by the system's wheel lines of
    // DefaultNodeHeight, a page with Ctrl or when the system scrolls pages; with Shift, or when
    // the tree cannot scroll vertically, it scrolls horizontally by lines of the average column
    // width (the client width less the fixed columns with Ctrl) (tree_messages.cpp).
    void HandleMouseWheel(int32_t delta, tvui::TShiftState shift);
    // The system took the mouse away (a menu, a dialog): the expand, auto-scroll and search timers
    // stop, the search ends and a pending clear, rubber band or drag is dropped.
    void HandleCancelMode();
    // The mouse left the window: auto scrolling and the hint end, the hot node and the header's
    // hovered column are no longer hot, then OnMouseLeave.
    void HandleMouseLeave();
    // The rubber band in tree pixels: where it was and where it is.
    tvui::TRect OldSelRect, NewSelRect;
    // The hot node follows the mouse (client point): its row's label or check box, or the whole
    // row with full-row selection; OnHotChange and repaints follow.
    void HandleHotTrack(int32_t x, int32_t y);
    TColumnIndex HotColumn = NoColumn;
    bool HotButton = false; // the hot node's expand button is under the mouse (toHotTrack)

    // --- Drag and drop inside the tree, auto scrolling and node height tracking (tree_drag.cpp).
    // The window layer has no drag manager of its own: a press that may drag waits for the drag
    // threshold under the mouse capture, then the tree itself is the drag's source and target.
    TDragMode DragMode = TDragMode::dmManual;
    TDragKind DragKind = TDragKind::dkDrag;
    tvui::TCursor DragCursor = tvui::crDrag, HotCursor = tvui::crDefault;
    // The nodes a drag carries: the resolved selection in tree order when it started.
    const std::vector<PArbolixNode> &DraggedNodes() const { return DragNodes; }
    bool Dragging() const { return HasTreeState(tsUserDragObject); }
    // A drag over a client point: one auto-scroll step at an edge, the drop target and its mode,
    // the expand timer (1) for a new target with children; answers DoDragOver's acceptance.
    bool DragOverAtPoint(void *source, tvui::TShiftState keyState, TDragState state, tvui::TPoint pt);
    // The drag left the tree: the expand timer stops, the drop target goes, DoDragOver is told.
    void DragLeave();
    // Ends a drag, or a press waiting to become one, without a drop (Escape, cancel mode, a lost
    // focus); false when there was none.
    bool CancelDrag();
    // The edges (sdLeft, sdUp, sdRight, sdDown) a client point is near enough to scroll towards.
    uint8_t DetermineScrollDirections(int32_t x, int32_t y);

    // --- Window messages (tree_messages.cpp): what the window's procedure hands on once the
    // header had its turn. The middle and right buttons select only with toMiddleClickSelect and
    // toRightClickSelect, and do nothing while the header drags or tracks; a right button's release
    // opens the popup menu of the node under it.
    void HandleButtonDown(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y);
    void HandleButtonUp(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y);
    void HandleButtonDblClick(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y);
    // WM_CONTEXTMENU at a client point ({-1, -1} from the keyboard): false when the tree is done with
    // it (the point is in the header, or a popup menu was shown for the same gesture), true when the
    // inherited handling (OnContextPopup, then PopupMenu) goes on.
    bool HandleContextMenu(tvui::TPoint point);
    void HandleKillFocus();
    void HandleSetFocus();
    // WM_ENABLE, and the colour, font and reading-direction changes.
    void HandleEnabledChange();
    void HandleColorChange();
    virtual void HandleFontChange();
    void HandleBiDiModeChange();
    void SetColor(TColor value);
    void SetFont(const TATFont &value);
    void SetRightToLeft(bool value);
    // The menu the inherited context-menu handling shows (not owned).
    tvui::TPopupMenu *PopupMenu = nullptr;
    // Where a context menu asked for from the keyboard opens (client pixels): the middle of the
    // focused node's text in the focused column, or {-1, -1} without a focused node.
    tvui::TPoint FocusedNodeMenuPoint();

    // --- Hints (tree_hints.cpp): what the component library's hint query at a client point
    // answers. The mouse inside the last hint's rectangle keeps that hint.
    bool GetHintData(tvui::TPoint point, TATHintData &data);
    const TATHintData &LastHint() const { return LastHintData; }
    // The hint shown is over: the next query asks again.
    void ForgetHint();
    // Conditions of showing a hint that the window answers (beside ShowsHints).
    virtual bool MouseCapturedAnywhere() const { return false; }
    virtual bool FormActive() const { return true; }

    // --- Window hooks of selection, keys and the mouse; the window layer's tree overrides them.
    // Starts one of the tree's timers by id (5 change, 6 structure change, 7 search); HandleTimer
    // runs when it elapses.
    virtual void SetTreeTimer(uintptr_t /*id*/, uint32_t /*interval*/) {}
    virtual void HandleTimer(uintptr_t id);
    virtual void MessageBeep() {}
    virtual void TakeFocus() {}
    virtual void SetMouseCaptureHook(bool /*capture*/) {}
    virtual int32_t DragThreshold() const { return 4; }
    virtual uint32_t WheelScrollLines() const { return 3; }
    virtual bool IsControlEnabled() const { return true; }
    // Starts the toggle animation of the area from areaTop (client pixels) that the node's
    // children open or close by amount pixels; false when the tree cannot animate (it repaints).
    virtual bool StartToggleAnimation(PArbolixNode /*node*/, int32_t /*areaTop*/, int32_t /*amount*/,
                                      bool /*expanding*/) {
        return false;
    }
    TATChangeEvent OnAddToSelection;
    TATGetHelpContextEvent OnGetHelpContext;

    // --- Position cache and its validation.
    void InvalidateCache();
    void InterruptValidation();
    void ValidateCache();
    PArbolixNode FindInPositionCache(PArbolixNode node, uint32_t &curPos) const;
    PArbolixNode FindInPositionCache(uint32_t position, uint32_t &curPos) const;
    const std::vector<TCacheEntry> &PositionCache() const { return Cache; }
    // The visible node whose row holds y (absolute), with its top; null when there is none.
    PArbolixNode GetNodeAt(int32_t y, uint32_t &nodeTop);

    // --- Walks. Forms without NoInit initialise the nodes they return and create children.
    PArbolixNode GetFirst(bool considerChildrenAbove = false);
    PArbolixNode GetNext(PArbolixNode node, bool considerChildrenAbove = false);
    PArbolixNode GetFirstNoInit(bool considerChildrenAbove = false);
    PArbolixNode GetNextNoInit(PArbolixNode node, bool considerChildrenAbove = false);
    PArbolixNode GetLast(PArbolixNode node = nullptr, bool considerChildrenAbove = false);
    PArbolixNode GetPrevious(PArbolixNode node, bool considerChildrenAbove = false);
    PArbolixNode GetLastNoInit(PArbolixNode node = nullptr, bool considerChildrenAbove = false);
    PArbolixNode GetPreviousNoInit(PArbolixNode node, bool considerChildrenAbove = false);
    PArbolixNode GetFirstChild(PArbolixNode node);
    PArbolixNode GetFirstChildNoInit(PArbolixNode node) const;
    PArbolixNode GetNextSibling(PArbolixNode node);
    PArbolixNode GetPreviousSibling(PArbolixNode node);
    PArbolixNode GetFirstChecked(uint8_t state, bool considerChildrenAbove = false);
    PArbolixNode GetNextChecked(PArbolixNode node, uint8_t state, bool considerChildrenAbove = false);
    PArbolixNode GetFirstInitialized(bool considerChildrenAbove = false);
    PArbolixNode GetNextInitialized(PArbolixNode node, bool considerChildrenAbove = false);
    PArbolixNode GetFirstLeaf();
    PArbolixNode GetNextLeaf(PArbolixNode node);
    PArbolixNode GetFirstLevel(uint32_t level);
    PArbolixNode GetNextLevel(PArbolixNode node, uint32_t level);
    PArbolixNode GetFirstSelected(bool considerChildrenAbove = false);
    PArbolixNode GetNextSelected(PArbolixNode node, bool considerChildrenAbove = false);
    PArbolixNode GetFirstSelectedNoInit(bool considerChildrenAbove = false);
    PArbolixNode GetNextSelectedNoInit(PArbolixNode node, bool considerChildrenAbove = false);
    PArbolixNode GetFirstVisible(PArbolixNode node = nullptr, bool considerChildrenAbove = true,
                                 bool includeFiltered = false);
    PArbolixNode GetNextVisible(PArbolixNode node, bool considerChildrenAbove = true, bool includeFiltered = false);
    PArbolixNode GetFirstVisibleNoInit(PArbolixNode node = nullptr, bool considerChildrenAbove = true,
                                       bool includeFiltered = false);
    PArbolixNode GetNextVisibleNoInit(PArbolixNode node, bool considerChildrenAbove = true,
                                      bool includeFiltered = false);
    PArbolixNode GetLastVisible(PArbolixNode node = nullptr, bool considerChildrenAbove = true,
                                bool includeFiltered = false);
    PArbolixNode GetPreviousVisible(PArbolixNode node, bool considerChildrenAbove = true, bool includeFiltered = false);
    PArbolixNode GetPreviousVisibleNoInit(PArbolixNode node, bool considerChildrenAbove = true,
                                          bool includeFiltered = false);
    PArbolixNode GetFirstVisibleChild(PArbolixNode node, bool includeFiltered = false);
    PArbolixNode GetNextVisibleSibling(PArbolixNode node, bool includeFiltered = false);
    PArbolixNode GetFirstVisibleChildNoInit(PArbolixNode node, bool includeFiltered = false);
    PArbolixNode GetNextVisibleSiblingNoInit(PArbolixNode node, bool includeFiltered = false);
    TATNodeEnumeration EnumAllNodes(bool considerChildrenAbove = false);
    TATNodeEnumeration EnumSelectedNodes(bool considerChildrenAbove = false);
    TATNodeEnumeration Enumerate(uint8_t mode);

    // --- Tree states.
    TArbolixTreeStates TreeStates() const;
    bool HasTreeState(TArbolixTreeStates states) const { return (TreeStates() & states) != 0; }
    // The worker's read of the stop request, under the tree's critical section.
    bool ValidationStopped() const;
    // The handler of the worker's posted state change (WM_CHANGESTATE).
    void HandleChangeStateMessage(uint8_t enter, uint8_t leave);

    // --- Configuration objects.
    TCustomArbolixTreeOptions &TreeOptions() { return *Options; }
    const TCustomArbolixTreeOptions &TreeOptions() const { return *Options; }
    TATColors &Colors() { return *ColorObject; }
    TScrollBarOptions &ScrollBarOptions() { return *ScrollBars; }
    TATHeader &Header() { return *HeaderObject; }
    const TATHeader &Header() const { return *HeaderObject; }
    bool HasPaintOption(uint32_t bit) const { return (Options->PaintOptions() & bit) != 0; }
    bool HasAutoOption(uint32_t bit) const { return (Options->AutoOptions() & bit) != 0; }
    bool HasSelectionOption(uint32_t bit) const { return (Options->SelectionOptions() & bit) != 0; }
    bool HasMiscOption(uint32_t bit) const { return (Options->MiscOptions() & bit) != 0; }

    // 96-DPI pixels at the control's resolution.
    int32_t Scale(int32_t value) const { return value * PixelsPerInch / 96; }
    int32_t PixelsPerInch = 96;
    uint32_t ChangeDelay = 0;
    TColumnIndex FocusedColumn = NoColumn;
    int32_t ClientWidth = 0, ClientHeight = 0;

    // --- Published properties; each setter has the effect its comment names.
    TAlignment Alignment() const { return AlignmentValue; }
    void SetAlignment(TAlignment value); // repaint unless loading
    uint32_t AnimationDuration() const { return AnimationTime; }
    void SetAnimationDuration(uint32_t value); // non-zero adds the animated toggle, zero removes it
    uint32_t AutoExpandDelay = 1000, AutoScrollDelay = 1000, AutoScrollInterval = 1;
    uint32_t BottomSpace() const { return BottomSpaceValue; }
    void SetBottomSpace(uint32_t value); // the vertical range
    TATButtonStyle ButtonStyle() const { return Renderer->ButtonStyle; }
    void SetButtonStyle(TATButtonStyle value); // the renderer's; repaint
    TATCheckImageKind CheckImageKind() const { return CheckKind; }
    void SetCheckImageKind(TATCheckImageKind value); // repaint with a window, outside updates and loading
    TATAddMode DefaultPasteMode = TATAddMode::amAddChildLast;
    int32_t DragHeight, DragWidth;
    TATDrawSelectionMode DrawSelectionMode = TATDrawSelectionMode::smDottedRectangle;
    const std::string &EmptyListMessage() const { return EmptyMessage; }
    void SetEmptyListMessage(const std::string &value); // repaint when changed
    TATHintMode HintMode = TATHintMode::hmTooltip;
    int32_t ImagesWidth() const { return ImagesWidthValue; }
    void SetImagesWidth(int32_t value); // repaint
    int32_t StateImagesWidth() const { return StateImagesWidthValue; }
    void SetStateImagesWidth(int32_t value); // repaint
    TATIncrementalSearch IncrementalSearch() const { return Search; }
    void SetIncrementalSearch(TATIncrementalSearch value); // isNone ends a search under way
    TATSearchDirection IncrementalSearchDirection = TATSearchDirection::sdForward;
    TATSearchStart IncrementalSearchStart = TATSearchStart::ssFocusedNode;
    uint32_t IncrementalSearchTimeout = 1000;
    const std::string &SearchText() const { return SearchBuffer; }
    PArbolixNode LastSearchNode = nullptr;
    int32_t Indent() const { return IndentValue; }
    void SetIndent(int32_t value); // scroll bars and repaint with a window, outside updates and loading
    TATLineMode LineMode() const { return Lines; }
    void SetLineMode(TATLineMode value); // repaint
    int32_t Margin() const { return MarginValue; }
    void SetMargin(int32_t value); // repaint
    TATNodeAlignment NodeAlignment() const { return NodeAlign; }
    void SetNodeAlignment(TATNodeAlignment value); // repaint unless loading
    uint8_t SelectionBlendFactor = 128;
    uint32_t SelectionCurveRadius() const { return CurveRadius; }
    void SetSelectionCurveRadius(uint32_t value); // repaint
    int32_t TextMargin() const { return TextMarginValue; }
    void SetTextMargin(int32_t value); // repaint
    bool WantTabs = false;
    TTreeRenderer &TreeRenderer() { return *Renderer; }

    // --- Operations: long walks (sorting, fitting columns) an owner may cancel.
    void StartOperation(TATOperationKind kind);
    void EndOperation(TATOperationKind kind);
    uint32_t OperationCount() const { return Operations; }
    // True only while an operation runs and its cancelling was asked for.
    bool OperationCanceled() const { return Operations > 0 && CancelRequested; }
    void CancelOperation() {
        if (Operations > 0)
            CancelRequested = true;
    }
    TATOperationEvent OnStartOperation, OnEndOperation;

    // The control's scaling from M to D pixels (the component library's); with the auto scale
    // option the default height and the header follow.
    void ChangeScale(int32_t multiplier, int32_t divider);
    // Auto scrolling is allowed: the option on, no header drag or tracking, a button held or a drag.
    bool CanAutoScroll() const;
    // The node height splitter at point may resize the node in that column.
    bool CanSplitterResizeNode(tvui::TPoint point, PArbolixNode node, TColumnIndex column);
    TATCanSplitterResizeNodeEvent OnCanSplitterResizeNode;
    TATGetCellIsEmptyEvent OnGetCellIsEmpty;
    // A cell shows nothing: true unless the handler says otherwise.
    virtual bool DoGetCellIsEmpty(PArbolixNode node, TColumnIndex column);

    // --- Geometry helpers of painting and dragging.
    int32_t GetButtonSize() const;
    // The anchor y of the node's button, lines and images inside its row.
    int32_t GetNodeAlignment(PArbolixNode node) const;
    // The row background before the erase handlers: odd and even top-level rows.
    TColor RowColor(PArbolixNode node);
    // Erases a row's rectangle; a full-width paint of a selected node in full-row selection (not
    // blended) draws the selection there too.
    void PaintRowBackground(zendra::TZendraDrawingCanvas &canvas, PArbolixNode node, tvui::TRect rect, bool fullWidth);
    TATBeforeItemEraseEvent OnBeforeItemErase;
    TATAfterItemEraseEvent OnAfterItemErase;
    // One indentation level's piece of tree line at x in a row from y, dotted in the brush colour.
    void DrawLineImage(zendra::TZendraDrawingCanvas &canvas, int32_t x, int32_t y, int32_t height, int32_t anchor,
                       TATLineType type, bool reverse);
    // One-pixel dotted lines in the canvas's brush colour on pixel centres; the pen is kept.
    virtual void DrawDottedHorzLine(zendra::TZendraDrawingCanvas &canvas, int32_t left, int32_t right, int32_t top);
    virtual void DrawDottedVertLine(zendra::TZendraDrawingCanvas &canvas, int32_t top, int32_t bottom, int32_t left);
    // The control has the keyboard focus (the window layer's tree answers).
    virtual bool HasFocus() const { return false; }

    // Component state: loading from a form, being destroyed.
    bool Loading() const { return IsLoading; }
    void BeginLoading() { IsLoading = true; }
    void EndLoading();
    bool Destroying() const { return IsDestroying; }

    // --- Window hooks: what a change does to a window. The window layer's tree overrides them.
    virtual bool HandleAllocated() const { return false; }
    virtual void Invalidate() {}
    // The invalidation helpers; each does nothing during an update or without a window.
    virtual void InvalidateNode(PArbolixNode) {}
    // From the node's top to the client's bottom; the whole window for null or the root.
    virtual void InvalidateToBottom(PArbolixNode) {}
    // The column's band below the header.
    virtual void InvalidateColumn(TColumnIndex) {}
    // Redraws the node's rectangle at once.
    virtual void RepaintNode(PArbolixNode) {}
    virtual void RecreateWnd() {}
    virtual void RedrawFrame() {}
    virtual bool IsControlVisible() const { return true; }
    // WM_SETREDRAW: the outermost update turns the window's redrawing off and back on.
    virtual void SetRedraw(bool /*redraw*/) {}
    virtual bool ThemesActive() const { return false; }
    virtual zendra::TZendraDrawingCanvas *MeasuringCanvas() { return nullptr; }
    // The vertical range: the root's height (never below the default height) and the bottom space.
    virtual void UpdateScrollRange();
    uint32_t RangeY() const { return Range; }
    // The horizontal scroll position in effect (the header's point lookups shift by it).
    int32_t EffectiveOffsetX = 0;
    bool RightToLeft = false;
    TColor Color = clWindow;
    // The font of the rows.
    TATFont Font{"default", 0, 0, 96, clWindowText, 0};
    // The header's columns changed their layout.
    virtual void ColumnLayoutChanged() {}
    // The header was shown, hidden or changed its height: the rows' area follows.
    virtual void HeaderRectChanged() {}

    // --- Layout, scrolling and hit tests (tree_layout.cpp, tree_hit_test.cpp, scroll_bars.cpp).
    // Tree coordinates: y 0 is the first row's top; a row's client y is its top + OffsetY (+ the
    // header's height while it shows). ClientWidth and ClientHeight are the client area less the
    // header.
    int32_t OffsetX() const { return OffsetXValue; }
    int32_t OffsetY() const { return OffsetYValue; }
    void SetOffsetX(int32_t value);
    void SetOffsetY(int32_t value);
    void SetOffsetXY(tvui::TPoint value);
    int32_t RangeX() const { return RangeXValue; }
    // The header's height while it shows, else 0.
    int32_t HeaderBandHeight() const;
    // The absolute top of a visible node's row.
    uint32_t GetNodeTop(PArbolixNode node);
    // The visible node whose row holds y; relative: y is a client y below the header and the top
    // answered is one too.
    PArbolixNode GetNodeAt(int32_t x, int32_t y, bool relative, int32_t &nodeTop);
    // The node's cell in the column (-1: the whole row) in client coordinates; empty for a node
    // that does not show.
    tvui::TRect GetDisplayRect(PArbolixNode node, TColumnIndex column, bool textOnly, bool unclipped = false,
                               bool applyCellContentMargin = false);
    void GetHitTestInfoAt(int32_t x, int32_t y, bool relative, THitInfo &hitInfo);
    virtual void DetermineHitPositionLTR(THitInfo &hitInfo, int32_t x, int32_t cellWidth, TAlignment alignment);
    virtual void DetermineHitPositionRTL(THitInfo &hitInfo, int32_t x, int32_t cellWidth, TAlignment alignment);
    // The tree-line piece of every indentation level; answers the number of selected ancestors.
    uint32_t DetermineLineImage(PArbolixNode node, TLineImage &lineImage);
    void UpdateHorizontalRange();
    void UpdateRanges();
    virtual void UpdateHorizontalScrollBar(bool repaint);
    virtual void UpdateVerticalScrollBar(bool repaint);
    virtual void UpdateScrollBars(bool repaint);
    bool ScrollIntoView(PArbolixNode node, bool center, bool horizontally = false);
    // A scroll bar's code (SB_LINEUP ... SB_ENDSCROLL) on the vertical or the horizontal bar; the
    // thumb's place is read from the bar's tracking position.
    void HandleScroll(bool vertical, uint32_t code);
    // Expand the node's collapsed ancestors and scroll its row to the client's top or bottom.
    void ScrollNodeToTop(PArbolixNode node);
    void ScrollNodeToBottom(PArbolixNode node);
    bool ScrollColumnIntoView(TColumnIndex column, bool center);
    // The width the column's content needs: every visible row's, or only the rows in view.
    virtual int32_t GetMaxColumnWidth(TColumnIndex column, bool rowsInViewOnly);
    // The widest row in view: the horizontal range without columns.
    int32_t GetContentWidth();
    // The window's own border as negative sizes.
    virtual tvui::TSize GetBorderDimensions() const { return {0, 0}; }
    // The scroll-bar reserve: the vertical bar's width while the tree scrolls vertically.
    int32_t GetVerticalScrollBarReserve(bool visiblePart = false) const;
    // A window that has no size yet shows no scroll bars: its first size decides.
    bool NotLaidOut() const { return ClientWidth <= 0 && ClientHeight <= 0; }
    // The auto-scroll directions (sdLeft, sdUp, sdRight, sdDown) the next DoTimerScroll applies.
    uint8_t ScrollDirections = 0;
    // The rectangle the selection frame is drawn in, in tree coordinates.
    tvui::TRect SelectRect;
    // Width and height of the check images.
    tvui::TSize GetCheckImageSize() const;
    // The image lists of normal and state images (not owned); setting one repaints.
    tvui::TImageList *Images() const { return ImagesValue; }
    void SetImages(tvui::TImageList *value);
    tvui::TImageList *StateImages() const { return StateImagesValue; }
    void SetStateImages(tvui::TImageList *value);
    void LinkImageList(tvui::TImageList *&slot, tvui::TImageList *value);
    // The image's index of a node in a column (-1: none) and the list it comes from.
    int32_t GetImageIndexOf(PArbolixNode node, uint8_t kind, TColumnIndex column, tvui::TImageList *&images);

    // --- Painting (tree_paint.cpp, tree_paint_cell.cpp). PaintTree renders the part window of
    // the tree (tree coordinates: x after horizontal scrolling, y from the first row's top) into
    // the tree's back buffer and presents it at target in dc.
    void PaintTree(zendra::TZendraPixelTarget *dc, tvui::TRect window, tvui::TPoint target, uint8_t options);
    virtual void PaintCellSelection(TTreeCellPaintInfo &paintInfo);
    virtual void PaintTreeLines(TTreeCellPaintInfo &paintInfo, int32_t vAlign, int32_t indentSize,
                                const TLineImage &lineImage);
    virtual void PaintExpandButton(TCanvas &canvas, PArbolixNode node, const tvui::TRect &r, int32_t buttonX,
                                   int32_t buttonY, bool rightToLeft);
    virtual void PaintCheckBox(TCanvas &canvas, const TTreeImageInfo &imageInfo, bool selected);
    virtual void PaintCellImage(TTreeCellPaintInfo &paintInfo, int infoIndex, bool doOverlay);
    virtual void PaintSelectionFrame(TCanvas &canvas, const tvui::TRect &rect);
    void MeasureNodeHeightOnce(TCanvas &canvas, PArbolixNode node);
    // Moves the cell's, the content's and the images' horizontal positions by levels indents
    // (leftwards right to left, where the cell's right edge moves instead of its left).
    void AdjustPaintCellRect(TTreeCellPaintInfo &info, int32_t levels);
    // One cell's layers: content positions, grid lines, selection, lines, button, check, images,
    // the content and the after-paint event.
    void PaintCell(TTreeCellPaintInfo &info, int32_t vAlign, int32_t buttonX, int32_t buttonY,
                   const TLineImage &lineImage);
    // The dpi of the next paint's images (at least 1).
    float ImageScale = 1;
    // Device pixels per window pixel of the target the next paint presents to.
    int32_t DeviceScale = 1;
    // The full-row selection drawn by the row background in this paint.
    bool PaintSelectionInRows = true;

    // --- What scrolling asks of a window. The window layer's tree overrides them.
    // Moves the picture of area by dx, dy and invalidates what is uncovered.
    virtual void ScrollClientArea(int32_t /*dx*/, int32_t /*dy*/, const tvui::TRect & /*area*/) {}
    virtual bool GetWindowScrollInfo(int /*bar*/, tvui::TScrollInfo & /*info*/) { return false; }
    // Answers the position the bar took.
    virtual int32_t SetWindowScrollInfo(int bar, const tvui::TScrollInfo &info, bool redraw);
    virtual void ShowWindowScrollBar(int /*bar*/, bool /*show*/) {}
    virtual int32_t VerticalScrollBarWidth() const { return 0; }
    virtual int32_t HorizontalScrollBarHeight() const { return 0; }
    virtual void RepaintHeader() {}
    virtual void CancelShownHint() {}
    // The cursor in client coordinates; false without a window.
    virtual bool GetCursorClientPos(tvui::TPoint & /*point*/) const { return false; }
    // Hot tracking follows a scroll under the cursor (the mouse's part answers).
    virtual void UpdateHotTrackAt(tvui::TPoint point);
    // Paints what is invalid now.
    virtual void UpdateWindowNow() {}
    // The selection follows the cursor while a selection frame is drawn; true when it changed.
    virtual bool UpdateSelectionFrame(tvui::TPoint point);
    virtual void KillAutoScrollTimer() {}
    // The control shows hints (the window layer's ShowHint).
    virtual bool ShowsHints() const { return false; }
    // The mouse cursor over the tree (the window layer's tree shows it).
    virtual void ShowCursor(tvui::TCursor /*cursor*/) {}
    // The system's millisecond clock.
    virtual uint32_t TickCount() const;
    virtual void InvalidateRect(const tvui::TRect & /*rect*/) {}

    // --- The hooks that fire the events, in their slot order (tree_hooks.cpp). Each fires the
    // event of its name only when it is assigned; a query answers its default otherwise.
    // Descendants override them to change what the tree does.
    virtual void DoAdvancedHeaderDraw(THeaderPaintInfo &paintInfo, THeaderPaintElements elements);
    virtual void DoAfterCellPaint(TCanvas &canvas, PArbolixNode node, TColumnIndex column, const tvui::TRect &cellRect);
    virtual void DoAfterItemErase(TCanvas &canvas, PArbolixNode node, const tvui::TRect &itemRect);
    virtual void DoAfterItemPaint(TCanvas &canvas, PArbolixNode node, const tvui::TRect &itemRect);
    virtual void DoAfterPaint(TCanvas &canvas);
    virtual void DoAutoScroll(int32_t x, int32_t y);
    virtual bool DoDragAllowed(PArbolixNode node, TColumnIndex column);
    virtual void DoBeforeCellPaint(TCanvas &canvas, PArbolixNode node, TColumnIndex column, TATCellPaintMode mode,
                                   const tvui::TRect &cellRect, tvui::TRect &contentRect);
    virtual void DoBeforeItemErase(TCanvas &canvas, PArbolixNode node, const tvui::TRect &itemRect, TColor &color,
                                   TItemEraseAction &eraseAction);
    virtual bool DoBeforeItemPaint(TCanvas &canvas, PArbolixNode node, const tvui::TRect &itemRect);
    virtual void DoBeforePaint(TCanvas &canvas);
    virtual void DoCanSplitterResizeNode(tvui::TPoint p, PArbolixNode node, TColumnIndex column, bool &allowed);
    virtual void DoChange(PArbolixNode node);
    virtual void DoCheckClick(PArbolixNode node, TCheckState newCheckState);
    virtual void DoChecked(PArbolixNode node);
    virtual bool DoChecking(PArbolixNode node, TCheckState &newState);
    virtual void DoCollapsed(PArbolixNode node);
    virtual bool DoCollapsing(PArbolixNode node);
    virtual void DoColumnClick(TColumnIndex column, tvui::TShiftState shift);
    virtual void DoColumnDblClick(TColumnIndex column, tvui::TShiftState shift);
    virtual void DoColumnResize(TColumnIndex column);
    virtual int32_t DoCompare(PArbolixNode node1, PArbolixNode node2, TColumnIndex column);
    virtual void DoDragging(tvui::TPoint p);
    virtual void DoDragExpand();
    virtual void DoBeforeDrawLineImage(PArbolixNode node, int32_t level, int32_t &posX);
    virtual bool DoDragOver(void *source, tvui::TShiftState shift, TDragState state, tvui::TPoint pt, TDropMode mode);
    virtual void DoDragDrop(void *source, tvui::TShiftState shift, tvui::TPoint pt, TDropMode mode);
    virtual void DoEndOperation(TATOperationKind kind);
    virtual void DoExpanded(PArbolixNode node);
    virtual bool DoExpanding(PArbolixNode node);
    virtual void DoFocusChange(PArbolixNode node, TColumnIndex column);
    virtual bool DoFocusChanging(PArbolixNode oldNode, PArbolixNode newNode, TColumnIndex oldColumn,
                                 TColumnIndex newColumn);
    virtual void DoFocusNode(PArbolixNode node, bool ask);
    // Runs for each node freed one by one; a long list of leaves freed a block at a time runs it
    // only for the nodes whose data was touched or that were initialised, hidden, filtered or
    // named by one of the tree's fields (the others hold nothing to free).
    virtual void DoFreeNode(PArbolixNode node);
    // The gaps OnBeforeCellPaint leaves around a cell's content: 0 all sides (horizontal and
    // vertical sums), 1 top-left, 2 bottom-right.
    virtual tvui::TPoint DoGetCellContentMargin(PArbolixNode node, TColumnIndex column, uint8_t marginType = 0,
                                                TCanvas *canvas = nullptr);
    virtual void DoGetCursor(tvui::TCursor &cursor);
    virtual void DoGetHeaderCursor(tvui::TCursor &cursor);
    virtual void DoGetHintSize(PArbolixNode node, TColumnIndex column, tvui::TRect &r);
    virtual tvui::TImageList *DoGetImageIndex(PArbolixNode node, TATImageKind kind, TColumnIndex column, bool &ghosted,
                                              int32_t &index);
    virtual void DoGetImageText(PArbolixNode node, TATImageKind kind, TColumnIndex column, std::string &imageText);
    virtual std::string DoGetNodeHint(PArbolixNode node, TColumnIndex column, TATHintLineBreakStyle &lineBreakStyle);
    virtual std::string DoGetNodeTooltip(PArbolixNode node, TColumnIndex column, TATHintLineBreakStyle &lineBreakStyle);
    virtual int32_t DoGetNodeExtraWidth(PArbolixNode node, TColumnIndex column, TCanvas *canvas = nullptr);
    virtual int32_t DoGetNodeWidth(PArbolixNode node, TColumnIndex column, TCanvas *canvas = nullptr);
    virtual tvui::TPopupMenu *DoGetPopupMenu(PArbolixNode node, TColumnIndex column, tvui::TPoint p);
    virtual void DoHeaderClick(TATHeaderHitInfo hitInfo);
    virtual void DoHeaderDblClick(TATHeaderHitInfo hitInfo);
    virtual void DoHeaderDragged(TColumnIndex column, int32_t oldPosition);
    virtual void DoHeaderDraggedOut(TColumnIndex column, tvui::TPoint dropPosition);
    virtual bool DoHeaderDragging(TColumnIndex column);
    virtual void DoHeaderDraw(TCanvas &canvas, TArbolixTreeColumn *column, const tvui::TRect &r, bool hover,
                              bool pressed, TATDropMarkMode dropMark);
    virtual void DoHeaderDrawQueryElements(THeaderPaintInfo &paintInfo, THeaderPaintElements &elements);
    virtual void DoHeaderMouseDown(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y);
    virtual void DoHeaderMouseMove(tvui::TShiftState shift, int32_t x, int32_t y);
    virtual void DoHeaderMouseUp(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y);
    virtual void DoHotChange(PArbolixNode oldNode, PArbolixNode newNode);
    virtual int32_t DoIncrementalSearch(PArbolixNode node, const std::string &text);
    // True exactly when OnInitChildren is assigned (it then set the count).
    virtual bool DoInitChildren(PArbolixNode node, uint32_t &childCount);
    virtual void DoInitNode(PArbolixNode parent, PArbolixNode node, uint8_t &states);
    virtual bool DoKeyAction(uint16_t &charCode, tvui::TShiftState &shift);
    virtual void DoMeasureItem(TCanvas *canvas, PArbolixNode node, int32_t &height);
    virtual void DoMouseEnter();
    virtual void DoMouseLeave();
    virtual void DoNodeCopied(PArbolixNode node);
    virtual bool DoNodeCopying(PArbolixNode node, PArbolixNode newParent);
    virtual void DoNodeClick(const THitInfo &hitInfo);
    virtual void DoNodeDblClick(const THitInfo &hitInfo);
    virtual bool DoNodeHeightDblClickResize(PArbolixNode node, TColumnIndex column, tvui::TShiftState shift,
                                            tvui::TPoint p);
    virtual bool DoNodeHeightTracking(PArbolixNode node, TColumnIndex column, tvui::TShiftState shift,
                                      tvui::TPoint &trackPoint, tvui::TPoint p);
    virtual void DoNodeMoved(PArbolixNode node);
    virtual bool DoNodeMoving(PArbolixNode node, PArbolixNode newParent);
    virtual bool DoPaintBackground(TCanvas &canvas, const tvui::TRect &r);
    virtual void DoPaintDropMark(TCanvas &canvas, PArbolixNode node, const tvui::TRect &r);
    virtual void DoPaintHeaderDropMark(TCanvas &canvas, const tvui::TRect &r, TATDropMarkMode dropMark);
    // A cell's content; the base tree has none (the string tree paints its text).
    virtual void DoPaintNode(TTreeCellPaintInfo &paintInfo);
    virtual void DoPopupMenu(PArbolixNode node, TColumnIndex column, tvui::TPoint p);
    virtual void DoAddToSelection(PArbolixNode node);
    virtual void DoRemoveFromSelection(PArbolixNode node);
    virtual void DoReset(PArbolixNode node);
    virtual void DoScroll(int32_t deltaX, int32_t deltaY);
    // Sets both offsets, clamped to the ranges, with the suo* options; answers whether one changed.
    virtual bool DoSetOffsetXY(tvui::TPoint value, uint32_t options, const tvui::TRect *clipRect = nullptr);
    virtual void DoShowScrollBar(int32_t bar, bool show);
    virtual void DoStartOperation(TATOperationKind kind);
    // Under the lock shared with the validation worker; fires only for states that change.
    virtual void DoStateChange(TArbolixTreeStates enter, TArbolixTreeStates leave = 0);
    virtual void DoStructureChange(PArbolixNode node, TChangeReason reason);
    virtual void DoTimerScroll();
    virtual void DoUpdating(TUpdateState state);
    // The worker's build of the cache, on the worker's thread; answers whether the cache is usable.
    // A class that overrides it calls InterruptValidation in its own destructor, before its part
    // of the object goes.
    virtual bool DoValidateCache();

    // Outside the block: the node data size starts at 8 for OnGetNodeDataSize.
    virtual void DoGetNodeDataSize(int32_t &size);
    // Fields the hooks keep: the hot node, the drop target and its mode, the last changed node,
    // the node to select when the selected one goes, the selection's range anchor.
    PArbolixNode HotNode = nullptr, DropTargetNode = nullptr, LastChangedNode = nullptr;
    PArbolixNode NextNodeToSelect = nullptr, RangeAnchor = nullptr;
    TDropMode LastDropMode = TDropMode::dmNowhere;
    // The control's hint text (the window layer's tree answers its own).
    virtual std::string ControlHint() const { return {}; }
    // Shows a popup menu at a client point (the window layer's tree answers).
    virtual void ShowPopupMenu(tvui::TPopupMenu & /*menu*/, tvui::TPoint /*clientPoint*/) {}
    // Kills one of the tree's window timers (change 5, structure change 6).
    virtual void KillTreeTimer(uintptr_t /*id*/) {}
    // Under the always-select option, outside updates: selects the remembered node, or (focused)
    // the first visible one, when nothing is selected.
    void EnsureNodeSelected();

    // --- Events, fired through the Do hooks when assigned.
    TATInitNodeEvent OnInitNode;
    TATInitChildrenEvent OnInitChildren;
    TATFreeNodeEvent OnFreeNode;
    TATMeasureItemEvent OnMeasureItem;
    TATGetNodeDataSizeEvent OnGetNodeDataSize;
    TATStructureChangeEvent OnStructureChange;
    TATStateChangeEvent OnStateChange;
    TATCompareEvent OnCompareNodes;
    TATChangingEvent OnExpanding, OnCollapsing;
    TATChangeEvent OnExpanded, OnCollapsed;
    TATUpdatingEvent OnUpdating;
    TATColumnEvent OnColumnResize, OnAfterAutoFitColumn;
    TATBeforeAutoFitColumnsEvent OnBeforeAutoFitColumns;
    TATBeforeAutoFitColumnEvent OnBeforeAutoFitColumn;
    TATAfterAutoFitColumnsEvent OnAfterAutoFitColumns;
    TATBeforeGetMaxColumnWidthEvent OnBeforeGetMaxColumnWidth;
    TATAfterGetMaxColumnWidthEvent OnAfterGetMaxColumnWidth;
    TATAdvancedHeaderPaintEvent OnAdvancedHeaderDraw;
    TATAfterCellPaintEvent OnAfterCellPaint;
    TATAfterItemPaintEvent OnAfterItemPaint;
    TATPaintEvent OnAfterPaint, OnBeforePaint;
    TATDragAllowedEvent OnDragAllowed;
    TATBeforeCellPaintEvent OnBeforeCellPaint;
    TATBeforeItemPaintEvent OnBeforeItemPaint;
    TATChangeEvent OnChange, OnChecked;
    TATCheckChangingEvent OnChecking;
    TATColumnClickEvent OnColumnClick;
    TATColumnDblClickEvent OnColumnDblClick;
    TATBeforeDrawLineImageEvent OnBeforeDrawTreeLine;
    TATDragOverEvent OnDragOver;
    TATDragDropEvent OnDragDrop;
    TATFocusChangeEvent OnFocusChanged;
    TATFocusChangingEvent OnFocusChanging;
    TATGetCursorEvent OnGetCursor;
    TATGetHeaderCursorEvent OnGetHeaderCursor;
    TATGetHintSizeEvent OnGetHintSize;
    TATGetImageEvent OnGetImageIndex;
    TATGetImageExEvent OnGetImageIndexEx;
    TATGetImageTextEvent OnGetImageText;
    TATPopupEvent OnGetPopupMenu;
    TATHeaderClickEvent OnHeaderClick, OnHeaderDblClick;
    TATHeaderDraggedEvent OnHeaderDragged;
    TATHeaderDraggedOutEvent OnHeaderDraggedOut;
    TATHeaderDraggingEvent OnHeaderDragging;
    TATHeaderPaintEvent OnHeaderDraw;
    TATHeaderPaintQueryElementsEvent OnHeaderDrawQueryElements;
    TATHeaderMouseEvent OnHeaderMouseDown, OnHeaderMouseUp;
    TATHeaderMouseMoveEvent OnHeaderMouseMove;
    TATHotNodeChangeEvent OnHotChange;
    TATIncrementalSearchEvent OnIncrementalSearch;
    TATKeyActionEvent OnKeyAction;
    TATNotifyEvent OnMouseEnter, OnMouseLeave;
    TATNodeCopiedEvent OnNodeCopied;
    TATNodeCopyingEvent OnNodeCopying;
    TATNodeClickEvent OnNodeClick, OnNodeDblClick;
    TATNodeHeightDblClickResizeEvent OnNodeHeightDblClickResize;
    TATNodeHeightTrackingEvent OnNodeHeightTracking;
    TATNodeMovedEvent OnNodeMoved;
    TATNodeMovingEvent OnNodeMoving;
    TATBackgroundPaintEvent OnPaintBackground;
    TATChangeEvent OnRemoveFromSelection, OnResetNode;
    TATScrollEvent OnScroll;
    TATScrollBarShowEvent OnShowScrollBar;

protected:
    void AdjustTotalCount(PArbolixNode node, int64_t value, bool relative = false);
    void AdjustTotalHeight(PArbolixNode node, int64_t value, bool relative = false);
    void StructureChanged(PArbolixNode node, TChangeReason reason);

    friend class TCustomArbolixTreeOptions;
    friend class TATHeader;

private:
    void InitRootNode(int32_t oldSize);
    PArbolixNode MakeNewNode(PArbolixNode parent);
    // Deletes a long list of leaf children a block of records at a time; false when they do not
    // fill blocks of their own (the caller then deletes them one by one).
    bool DeleteChildrenAtOnce(PArbolixNode node, bool shown);
    // The children of parent that a field of the tree names.
    void CollectNamedChildren(PArbolixNode parent, std::vector<PArbolixNode> &nodes) const;
    void FreeNodeMemory(PArbolixNode node);
    void InternalDisconnectNode(PArbolixNode node, bool keepFocus, bool reindex);
    void UpdateAllChildrenHidden(PArbolixNode node);
    void UpdateHiddenChildrenFlags();
    void SortIfAutoSort(PArbolixNode node);
    // Every field of the selection, keys and search that names a node being freed forgets it.
    void ForgetNode(PArbolixNode node);
    void InternalAddToSelection(PArbolixNode node);
    bool InternalAddToSelection(PArbolixNode *nodes, uint32_t count, bool forceInsert);
    void InternalRemoveFromSelection(PArbolixNode node);
    void InternalClearSelection();
    void PackSelection();
    void ResetRangeAnchor();
    void ToggleSelection(PArbolixNode node1, PArbolixNode node2);
    void CollectSelectedNodes(const tvui::TRect &oldRect, const tvui::TRect &newRect);
    tvui::TRect NodeSelectBox(PArbolixNode node, int32_t top, int32_t left, int32_t right);
    void CancelKeyCheck();
    bool HandleNavigationKey(uint16_t key, tvui::TShiftState shift);
    void ShowHelp();
    void MoveFocusedColumn(bool forward);
    tvui::TPoint SelectionPoint(int32_t x, int32_t y) const;
    void CountFilteredNodes(bool shown);
    void PostChangeState(uint8_t enter, uint8_t leave);
    void SortChildren(PArbolixNode node, TColumnIndex column, TSortDirection direction);
    // Walk steps shared by the initialising and the plain forms.
    PArbolixNode Descend(PArbolixNode node, bool init, bool visibleOnly, bool last);
    PArbolixNode FirstChildOf(PArbolixNode node, bool init);
    PArbolixNode LastChildOf(PArbolixNode node, bool init);
    bool CanDescend(PArbolixNode node, bool init, bool visibleOnly);
    PArbolixNode Step(PArbolixNode node, bool init, bool visibleOnly, bool above);
    PArbolixNode StepBack(PArbolixNode node, bool init, bool visibleOnly, bool above);
    PArbolixNode First(bool init, bool visibleOnly, bool above);
    PArbolixNode LiftToShown(PArbolixNode node) const;
    PArbolixNode SkipSubtree(PArbolixNode node, bool init, bool above);
    PArbolixNode WalkBackFromNextSample(uint32_t wanted, PArbolixNode node, uint32_t &top, bool filteredShown) const;
    bool Shown(PArbolixNode node, bool includeFiltered) const;
    void Reached(PArbolixNode node, bool init);
    bool AboveOrder(bool considerChildrenAbove) const;

    // The drag: the press point, the dragged nodes, whether the pointer is over the tree and the
    // last answer of DoDragOver; the moment auto scrolling was first asked for (0: never).
    // Clears the selection down to node (none for null), repainting and reporting a change.
    void ReduceSelectionTo(PArbolixNode node);
    void StartDrag(tvui::TPoint point, tvui::TShiftState shift);
    void DragMove(tvui::TShiftState shift, tvui::TPoint point);
    void EndDrag(bool drop, tvui::TShiftState shift, tvui::TPoint point);
    void HandleAutoScrollTimer();
    // The edges a point is near, without the delay of DetermineScrollDirections.
    uint8_t EdgeDirections(int32_t x, int32_t y) const;
    bool UpdateDropTarget(void *source, tvui::TShiftState keyState, TDragState state, tvui::TPoint pt);
    tvui::TShiftState DragShiftState(tvui::TShiftState keys) const;
    tvui::TPoint DragStartPoint;
    std::vector<PArbolixNode> DragNodes;
    bool DragInside = false, DragAccepted = false;
    uint32_t AutoScrollStart = 0;
    // Node height tracking: the node, its column and the top-left of its row when the press came.
    PArbolixNode HeightTrackNode = nullptr;
    TColumnIndex HeightTrackColumn = NoColumn;
    tvui::TPoint HeightTrackPoint;
    PArbolixNode LastHintCheckNode = nullptr;

    friend class TWorkerThread;
    friend struct TATNodeEnumeration;

    PArbolixNode Root = nullptr;
    TNodePool NodePool;
    tvui::TRect RowInClient(PArbolixNode node);
    uint32_t DefaultHeight = 25;
    TATDensity DensityValue = TATDensity::vdStandard;
    int32_t InternalData = 0;
    int32_t DataSize = -1;
    uint32_t Updates = 0;
    uint32_t DeferredValidation = 0;
    uint32_t Visible = 0;
    uint32_t Range = 0;
    uint32_t BottomSpaceValue = 0;
    int32_t OffsetXValue = 0, OffsetYValue = 0, RangeXValue = 0;
    // The bars' visibility as last reported: -1 unknown, 0 hidden, 1 shown.
    int8_t BarShown[2] = {-1, -1};
    tvui::TImageList *ImagesValue = nullptr, *StateImagesValue = nullptr;
    std::unique_ptr<TTreeRenderer> Renderer;
    // The back buffer, the canvas it draws through and the image cache for it, made at the first
    // paint.
    std::unique_ptr<zendra::TZendraCanvas> PaintCanvas;
    std::unique_ptr<zendra::TZendraBitmap> BackBuffer;
    std::unique_ptr<zendra::TZendraDrawingCanvas> CacheCanvas;
    std::unique_ptr<TTreeImageCache> ImageCache;
    TAlignment AlignmentValue = TAlignment::taLeftJustify;
    uint32_t AnimationTime = 200;
    TATCheckImageKind CheckKind = TATCheckImageKind::ckSystem;
    std::string EmptyMessage;
    int32_t ImagesWidthValue = 0, StateImagesWidthValue = 0;
    TATIncrementalSearch Search = TATIncrementalSearch::isNone;
    std::string SearchBuffer;
    int32_t IndentValue, MarginValue, TextMarginValue;
    TATLineMode Lines = TATLineMode::lmNormal;
    TATNodeAlignment NodeAlign = TATNodeAlignment::naProportional;
    uint32_t CurveRadius = 0;
    uint32_t Operations = 0;
    bool CancelRequested = false;
    bool IsLoading = false, IsDestroying = false;

    mutable std::recursive_mutex StateLock; // the tree's critical section over its state set
    TArbolixTreeStates States = 0;

    std::vector<TCacheEntry> Cache;
    bool CacheHasTail = false; // the last entry is the last node with the total height after it
    // Finer start points for lookups by position, built beside the cache in the same pass: every
    // SampleInterval-th visible node with its top (each cache entry's node is one of them).
    std::vector<TCacheEntry> Samples;
    std::unordered_map<PArbolixNode, uint32_t> TopLevelIndexes;
    bool TopLevelIndexesDirty = true;

    // Sorted by address; an entry with bit 0 set is a removed node left for the next pack.
    std::vector<PArbolixNode> Selection;
    bool SelectionHoles = false;
    uint32_t SelectionCount = 0;
    std::vector<PArbolixNode> TempNodeCache;
    PArbolixNode CheckNode = nullptr;
    int32_t SelectionLevel = -1;
    TCheckState PendingCheckState = csUncheckedNormal;
    uint32_t CheckLevel = 0;
    PArbolixNode PendingChangeNode = nullptr;
    TChangeReason PendingReason = TChangeReason::crIgnore;

    std::unique_ptr<TCustomArbolixTreeOptions> Options;
    std::unique_ptr<TATColors> ColorObject;
    std::unique_ptr<TScrollBarOptions> ScrollBars;
    std::unique_ptr<TATHeader> HeaderObject;
    TATHintData LastHintData;
};

} // namespace arbolix
