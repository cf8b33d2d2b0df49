// TBaseArbolixTree: the tree-grid control's core without its window. It keeps a tree of fixed-size
// node records, each followed by the caller's data, and asks its owner for everything else through
// events. Nodes come into being by child counts and are initialised only when something reaches
// them; per-subtree totals of counts and heights keep the scroll range exact without a walk; a
// position cache (one entry per 2,000 visible nodes) built by the process's validation worker
// makes lookups by position cheap. The window layer's tree overrides the window hooks.
#pragma once

#include "node.h"
#include "options.h"
#include "renderer.h"
#include "tree_geometry.h"
#include "tree_properties.h"
#include "tree_states.h"

#include "components/controls/keys.h"
#include "components/loop/geometry.h"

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
}

namespace arbolix {

class TATHeader;
class TBaseArbolixTree;

class EArbolixTreeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TATInitNodeEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode parent, PArbolixNode node, uint8_t &states)>;
using TATInitChildrenEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, uint32_t &childCount)>;
using TATFreeNodeEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node)>;
using TATMeasureItemEvent =
    std::function<void(TBaseArbolixTree &, zendra::TZendraDrawingCanvas *canvas, PArbolixNode node, int32_t &height)>;
using TATGetNodeDataSizeEvent = std::function<void(TBaseArbolixTree &, int32_t &size)>;
using TATStructureChangeEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, TChangeReason reason)>;
using TATStateChangeEvent = std::function<void(TBaseArbolixTree &, TArbolixTreeStates enter, TArbolixTreeStates leave)>;
using TATCompareEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node1, PArbolixNode node2,
                                           TColumnIndex column, int32_t &result)>;
using TATChangingEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, bool &allowed)>;
using TATChangeEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node)>;
using TATUpdatingEvent = std::function<void(TBaseArbolixTree &, TUpdateState state)>;
using TATOperationEvent = std::function<void(TBaseArbolixTree &, TATOperationKind kind)>;
using TATCanSplitterResizeNodeEvent =
    std::function<void(TBaseArbolixTree &, tvui::TPoint point, PArbolixNode node, TColumnIndex column, bool &allowed)>;
using TATGetCellIsEmptyEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, bool &isEmpty)>;
enum class TATEraseAction : uint8_t { eaColor, eaDefault, eaNone };
using TATBeforeItemEraseEvent =
    std::function<void(TBaseArbolixTree &, zendra::TZendraDrawingCanvas &canvas, PArbolixNode node,
                       const tvui::TRect &rect, TColor &color, TATEraseAction &action)>;
using TATAfterItemEraseEvent = std::function<void(TBaseArbolixTree &, zendra::TZendraDrawingCanvas &canvas,
                                                  PArbolixNode node, const tvui::TRect &rect)>;
using TATCheckingEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, uint8_t &newState, bool &allowed)>;
using TATFocusChangingEvent = std::function<void(TBaseArbolixTree &, PArbolixNode oldNode, PArbolixNode newNode,
                                                 TColumnIndex oldColumn, TColumnIndex newColumn, bool &allowed)>;
using TATFocusChangeEvent = std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column)>;
using TATKeyActionEvent =
    std::function<void(TBaseArbolixTree &, uint16_t &key, tvui::TShiftState &shift, bool &doDefault)>;
using TATGetHelpContextEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, int32_t &context)>;
using TATPopupEvent =
    std::function<void(TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, tvui::TPoint point)>;
using TATColumnEvent = std::function<void(TATHeader &, TColumnIndex column)>;
using TATBeforeAutoFitColumnsEvent = std::function<void(TATHeader &, uint8_t &type)>;
using TATBeforeAutoFitColumnEvent = std::function<void(TATHeader &, TColumnIndex column, uint8_t &type, bool &allowed)>;
using TATAfterAutoFitColumnsEvent = std::function<void(TATHeader &)>;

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

// Where a mouse point lands: the node and column, and on which part of the row.
struct TATMouseHit {
    PArbolixNode Node = nullptr;
    TColumnIndex Column = NoColumn;
    bool Nowhere = true, OnLabel = false, OnButton = false, OnCheckBox = false;
};

class TBaseArbolixTree {
public:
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

    // --- Whole-tree operations.
    void FullExpand(PArbolixNode node = nullptr);
    void FullCollapse(PArbolixNode node = nullptr);
    virtual void ReinitNode(PArbolixNode node, bool recursive);
    void ReinitChildren(PArbolixNode node, bool recursive);
    void ResetNode(PArbolixNode node);
    void DeleteSelectedNodes();
    void InternalConnectNode(PArbolixNode node, PArbolixNode destination, TATNodeAttachMode mode);
    // The layout for a new resolution: heights by the vertical factor, widths by the horizontal.
    void AdjustLayoutForDpi(float verticalFactor, float horizontalFactor);
    // The font changed and its "Tg" is textHeight pixels high: with toAutoChangeScale the default
    // height grows to it.
    void FontChanged(int32_t textHeight);
    TATFont Font{"default", 0, 0, 96, clWindowText, 0};
    // Copies the settings of another tree (not under toReadOnly).
    void Assign(const TBaseArbolixTree &source);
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
    uint32_t SelectionCount = 0;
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
    PArbolixNode RangeAnchor() const { return Anchor; }
    int32_t LastSelectionLevel() const { return SelectionLevel; }
    PArbolixNode NextNodeToSelect() const { return NodeToSelect; }
    bool SelectionLocked = false;
    // The shift state of the gesture under way (the rubber band reads its Ctrl bit).
    tvui::TShiftState DrawSelShiftState = 0;
    // Reports a selection change, at once or after ChangeDelay; DelayedChange a structure change.
    void Change(PArbolixNode node);
    PArbolixNode LastChangedNode() const { return ChangedNode; }

    // --- Check states.
    uint8_t CheckState(PArbolixNode node) const { return node ? node->CheckState : 0; }
    void SetCheckState(PArbolixNode node, uint8_t value);
    uint8_t CheckType(PArbolixNode node) const { return node ? node->CheckType : 0; }
    void SetCheckType(PArbolixNode node, uint8_t value);
    static uint8_t DetermineNextCheckState(uint8_t type, uint8_t state);
    bool SetCheckStateInternal(PArbolixNode node, uint8_t value);
    bool CheckParentCheckState(PArbolixNode node, uint8_t newState);
    void UpdateColumnCheckState(TColumnIndex column);

    // --- Focus and keys.
    PArbolixNode FocusedNode = nullptr;
    void SetFocusedNode(PArbolixNode node);
    void SetFocusedColumn(TColumnIndex column);
    // WM_KEYDOWN, WM_KEYUP and the character that follows a key: the key table.
    void HandleKeyDown(uint16_t key, tvui::TShiftState shift);
    void HandleKeyUp(uint16_t key, tvui::TShiftState shift);
    void HandleChar(const std::string &character);
    PArbolixNode PendingCheckNode() const { return CheckNode; }

    // --- Mouse: presses, moves, releases, double clicks and the wheel at client points.
    TATMouseHit MouseHitAt(int32_t x, int32_t y);
    void HandleMouseDown(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y);
    void HandleMouseMove(tvui::TShiftState shift, int32_t x, int32_t y);
    void HandleMouseUp(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y);
    void HandleMouseDblClick(tvui::TMouseButton button, tvui::TShiftState shift, int32_t x, int32_t y);
    // A wheel turn of delta (120 a notch) scrolls by the system's wheel lines.
    void HandleMouseWheel(int32_t delta, tvui::TShiftState shift);
    int32_t ShownHeaderHeight() const;
    // The rubber band in absolute tree pixels: where it was and where it is.
    tvui::TRect OldSelRect, NewSelRect;
    virtual void TakeFocus() {}
    virtual void SetMouseCaptureHook(bool /*capture*/) {}
    virtual int32_t DragThreshold() const { return 4; }
    virtual uint32_t WheelScrollLines() const { return 3; }
    // The help context F1 found (the last one shown).
    int32_t HelpContext = 0, ShownHelpContext = 0;

    // --- Position cache and its validation.
    void InvalidateCache();
    void InterruptValidation();
    void ValidateCache();
    // The worker's build of the cache, on the worker's thread; answers whether the cache is usable.
    // A class that overrides it calls InterruptValidation in its own destructor, before its part
    // of the object goes.
    virtual bool DoValidateCache();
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
    void DoStateChange(TArbolixTreeStates enter, TArbolixTreeStates leave = 0);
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
    virtual void InvalidateNode(PArbolixNode) {}
    virtual void InvalidateToBottom(PArbolixNode) {}
    virtual void UpdateScrollBars(bool /*repaint*/) {}
    virtual void RecreateWnd() {}
    virtual void RedrawFrame() {}
    virtual bool IsControlVisible() const { return true; }
    virtual bool IsControlEnabled() const { return true; }
    // WM_SETREDRAW: the outermost update turns the window's redrawing off and back on.
    virtual void SetRedraw(bool /*redraw*/) {}
    virtual bool ThemesActive() const { return false; }
    virtual zendra::TZendraDrawingCanvas *MeasuringCanvas() { return nullptr; }
    // The scroll range of Part "ranges": the root's height never below the default height.
    virtual void UpdateScrollRange();
    uint32_t RangeY() const { return Range; }
    // The horizontal scroll position in effect (the header's point lookups shift by it).
    int32_t EffectiveOffsetX = 0;
    bool RightToLeft = false;
    TColor Color = clWindow;
    virtual void UpdateHorizontalScrollBar(bool /*repaint*/) {}
    // The header's columns changed their layout.
    virtual void ColumnLayoutChanged() {}
    // The width the column's content needs (the window layer's tree measures its cells).
    virtual int32_t GetMaxColumnWidth(TColumnIndex column, bool useColumnOption);
    virtual void DoColumnResize(TColumnIndex column);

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
    TATChangeEvent OnAddToSelection, OnRemoveFromSelection, OnChange, OnChecked, OnResetNode;
    TATCheckingEvent OnChecking;
    TATFocusChangingEvent OnFocusChanging;
    TATFocusChangeEvent OnFocusChanged;
    TATKeyActionEvent OnKeyAction;
    TATGetHelpContextEvent OnGetHelpContext;
    TATPopupEvent OnPopupMenu;
    // The tree's own help context, then its parent controls' (the window layer's tree answers).
    virtual int32_t ControlHelpContext() const { return HelpContext; }
    // The content width of a node's cell and the extra width after it (the string tree measures
    // its texts); the hint and tooltip of a cell (the control's hint by default).
    virtual int32_t DoGetNodeWidth(PArbolixNode node, TColumnIndex column,
                                   zendra::TZendraDrawingCanvas *canvas = nullptr);
    virtual int32_t DoGetNodeExtraWidth(PArbolixNode node, TColumnIndex column,
                                        zendra::TZendraDrawingCanvas *canvas = nullptr);
    virtual std::string DoGetNodeHint(PArbolixNode node, TColumnIndex column, TATHintLineBreakStyle &lineBreakStyle);
    virtual std::string DoGetNodeTooltip(PArbolixNode node, TColumnIndex column, TATHintLineBreakStyle &lineBreakStyle);
    virtual std::string ControlHint() const { return {}; }
    // The node under the mouse while hot tracking.
    PArbolixNode HotNode = nullptr;

    // --- Window hooks of selection, keys and timers; the window layer's tree overrides them.
    // Timers by id (5 change, 6 structure change ...): HandleTimer runs when one elapses.
    virtual void SetTreeTimer(uintptr_t /*id*/, uint32_t /*interval*/) {}
    virtual void KillTreeTimer(uintptr_t /*id*/) {}
    virtual void HandleTimer(uintptr_t id);
    // Scroll offsets (always <= 0) and bringing a node into view; a tree without a window keeps
    // the offsets only.
    virtual int32_t OffsetX() const { return OffsetXValue; }
    virtual int32_t OffsetY() const { return OffsetYValue; }
    virtual void SetOffsetX(int32_t value) { OffsetXValue = value > 0 ? 0 : value; }
    virtual void SetOffsetY(int32_t value) { OffsetYValue = value > 0 ? 0 : value; }
    virtual bool ScrollIntoView(PArbolixNode /*node*/, bool /*center*/, bool /*horizontally*/ = false) { return false; }
    // The key's character through the keyboard layout (Ctrl masked out); 0 for none.
    virtual char32_t KeyToCharacter(uint16_t key, tvui::TShiftState shift) const;
    // One step of the incremental search with a typed character (UTF-8; "\b" is backspace);
    // timer 7 ends the search after IncrementalSearchTimeout.
    void HandleIncrementalSearch(const std::string &character);
    virtual int32_t DoIncrementalSearch(PArbolixNode node, const std::string &text);
    virtual void MessageBeep() {}

protected:
    virtual void DoAddToSelection(PArbolixNode node);
    virtual void DoRemoveFromSelection(PArbolixNode node);
    virtual void DoChange(PArbolixNode node);
    virtual bool DoChecking(PArbolixNode node, uint8_t &newState);
    virtual void DoChecked(PArbolixNode node);
    virtual void DoCheckClick(PArbolixNode node, uint8_t newState);
    virtual bool DoFocusChanging(PArbolixNode oldNode, PArbolixNode newNode, TColumnIndex oldColumn,
                                 TColumnIndex newColumn);
    virtual void DoFocusChange(PArbolixNode node, TColumnIndex column);
    virtual void DoFocusNode(PArbolixNode node, bool ask);
    virtual bool DoKeyAction(uint16_t &key, tvui::TShiftState &shift);
    virtual void DoPopupMenu(PArbolixNode node, TColumnIndex column, tvui::TPoint point);
    virtual void DoReset(PArbolixNode node);
    // Every field that refers to a node being freed forgets it.
    void ForgetNode(PArbolixNode node);

    virtual void DoInitNode(PArbolixNode parent, PArbolixNode node, uint8_t &states);
    virtual void DoInitChildren(PArbolixNode node, uint32_t &childCount);
    virtual void DoFreeNode(PArbolixNode node);
    virtual void DoMeasureItem(PArbolixNode node, int32_t &height);
    virtual void DoGetNodeDataSize(int32_t &size);
    virtual void DoStructureChange(PArbolixNode node, TChangeReason reason);
    virtual int32_t DoCompare(PArbolixNode node1, PArbolixNode node2, TColumnIndex column);
    virtual bool DoExpanding(PArbolixNode node);
    virtual bool DoCollapsing(PArbolixNode node);
    virtual void DoExpanded(PArbolixNode node);
    virtual void DoCollapsed(PArbolixNode node);
    virtual void DoUpdating(TUpdateState state);
    virtual void DoStartOperation(TATOperationKind kind);
    virtual void DoEndOperation(TATOperationKind kind);

    void AdjustTotalCount(PArbolixNode node, int64_t value, bool relative = false);
    void AdjustTotalHeight(PArbolixNode node, int64_t value, bool relative = false);
    void StructureChanged(PArbolixNode node, TChangeReason reason);

    friend class TCustomArbolixTreeOptions;
    friend class TATHeader;

private:
    void InitRootNode(int32_t oldSize);
    PArbolixNode MakeNewNode();
    void FreeNodeMemory(PArbolixNode node);
    void InternalDisconnectNode(PArbolixNode node, bool keepFocus, bool reindex);
    void UpdateAllChildrenHidden(PArbolixNode node);
    void UpdateHiddenChildrenFlags();
    void SortIfAutoSort(PArbolixNode node);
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
    void MoveFocusedColumn(bool forward, tvui::TShiftState shift);
    tvui::TPoint SelectionPoint(int32_t x, int32_t y) const;
    void CountFilteredNodes(bool shown);
    void PostChangeState(uint8_t enter, uint8_t leave);
    PArbolixNode MergeSort(PArbolixNode list, uint32_t count, TColumnIndex column, TSortDirection direction);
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

    friend class TWorkerThread;
    friend struct TATNodeEnumeration;

    PArbolixNode Root = nullptr;
    uint32_t DefaultHeight = 25;
    TATDensity DensityValue = TATDensity::vdStandard;
    int32_t InternalData = 0;
    int32_t DataSize = -1;
    uint32_t Updates = 0;
    uint32_t DeferredValidation = 0;
    uint32_t Visible = 0;
    uint32_t Range = 0;
    uint32_t BottomSpaceValue = 0;
    std::unique_ptr<TTreeRenderer> Renderer;
    TAlignment AlignmentValue = TAlignment::taLeftJustify;
    uint32_t AnimationTime = 200;
    TATCheckImageKind CheckKind = TATCheckImageKind::ckSystem;
    std::string EmptyMessage;
    int32_t ImagesWidthValue = 0, StateImagesWidthValue = 0;
    TATIncrementalSearch Search = TATIncrementalSearch::isNone;
    std::string SearchBuffer;
    bool SearchRepeat = false;
    int32_t IndentValue, MarginValue, TextMarginValue;
    TATLineMode Lines = TATLineMode::lmNormal;
    TATNodeAlignment NodeAlign = TATNodeAlignment::naProportional;
    uint32_t CurveRadius = 0;
    uint32_t Operations = 0;
    bool CancelRequested = false;
    bool IsLoading = false, IsDestroying = false;

    mutable std::mutex StateLock; // the tree's critical section over its state set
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
    std::vector<PArbolixNode> TempNodeCache;
    PArbolixNode Anchor = nullptr, NodeToSelect = nullptr, ChangedNode = nullptr, CheckNode = nullptr;
    int32_t SelectionLevel = -1;
    uint8_t PendingCheckState = 0;
    uint32_t CheckLevel = 0;
    int32_t OffsetXValue = 0, OffsetYValue = 0;
    PArbolixNode PendingChangeNode = nullptr;
    TChangeReason PendingReason = TChangeReason::crIgnore;

    std::unique_ptr<TCustomArbolixTreeOptions> Options;
    std::unique_ptr<TATColors> ColorObject;
    std::unique_ptr<TScrollBarOptions> ScrollBars;
    std::unique_ptr<TATHeader> HeaderObject;
};

} // namespace arbolix
