// The header's columns: each column's width within its limits, its display position, options and
// caption, and the collection that keeps the position-to-index array and the left edges.
#pragma once

#include "node.h"
#include "options.h"
#include "painting.h"

#include "components/loop/geometry.h"

#include <memory>
#include <string>
#include <vector>

namespace arbolix {

class TATHeader;
class TArbolixTreeColumns;

// TATColumnOption bits.
enum : uint16_t {
    coAllowClick = 0x0001,
    coDraggable = 0x0002,
    coEnabled = 0x0004,
    coParentBidiMode = 0x0008,
    coParentColor = 0x0010,
    coResizable = 0x0020,
    coShowDropMark = 0x0040,
    coVisible = 0x0080,
    coAutoSpring = 0x0100,
    coFixed = 0x0200,
    coArbolixResize = 0x0400,
    coAllowFocus = 0x0800,
    coWrapCaption = 0x1000,
    coUseCaptionAlignment = 0x2000,
    coEditable = 0x4000,
};
// The eight lowest bits plus coAllowFocus (0x0800) and coEditable (0x4000). A new column is thus
// visible, resizable and follows the tree's color and direction, but is neither fixed nor
// auto-springing.
constexpr uint16_t DefaultColumnOptions = 0x48FF;

enum class TArbolixTreeColumnStyle : uint8_t { vsText, vsOwnerDraw };
enum class TATHeaderColumnLayout : uint8_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum class TBiDiMode : uint8_t { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };
enum class TCheckType : uint8_t { ctNone, ctTriStateCheckBox, ctCheckBox, ctRadioButton, ctButton };

// One column, bound for life to the collection that owns it. Setters that affect the layout report
// to that collection, which renumbers positions, recomputes left edges and informs the tree. The
// public data fields are plain storage: writing them triggers no update.
class TArbolixTreeColumn {
public:
    explicit TArbolixTreeColumn(TArbolixTreeColumns *owner);
    virtual ~TArbolixTreeColumn() = default;

    TColumnIndex Index() const;
    TColumnIndex Position() const { return PositionValue; }
    void SetPosition(TColumnIndex value);
    int32_t Width() const { return WidthValue; }
    void SetWidth(int32_t value);
    int32_t MinWidth() const { return MinWidthValue; }
    void SetMinWidth(int32_t value);
    int32_t MaxWidth() const { return MaxWidthValue; }
    void SetMaxWidth(int32_t value);
    uint16_t Options() const { return OptionsValue; }
    void SetOptions(uint16_t value);
    // True only if all given bits are set: asking for coVisible | coFixed fails on a column that
    // is merely visible.
    bool HasOption(uint16_t bits) const { return (OptionsValue & bits) == bits; }
    bool Visible() const { return HasOption(coVisible); }
    bool Fixed() const { return HasOption(coFixed); }
    // Measured from the start of the first column, without the scroll offset; GetColumnBounds
    // gives the place in the client area.
    int32_t Left() const { return LeftValue; }
    int32_t LastWidth() const { return LastWidthValue; }
    float SpringRest() const { return Rest; }
    int32_t Margin() const { return MarginValue; }
    void SetMargin(int32_t value);
    int32_t Spacing() const { return SpacingValue; }
    // Unlike SetMargin, this only stores the value and does not call Update.
    void SetSpacing(int32_t value) { SpacingValue = value; }
    const std::string &Text() const { return Caption; }
    void SetText(const std::string &value);
    // The caption, or "Column %d" with the index when it is empty.
    std::string GetDisplayName() const;
    bool Equals(const TArbolixTreeColumn &other) const;
    void Assign(const TArbolixTreeColumn &source);

    std::string Hint, GroupText;
    TAlignment Alignment = TAlignment::taLeftJustify;
    TAlignment CaptionAlignment = TAlignment::taLeftJustify;
    TBiDiMode BiDiMode = TBiDiMode::bdLeftToRight;
    TATHeaderColumnLayout Layout = TATHeaderColumnLayout::blGlyphLeft;
    TArbolixTreeColumnStyle Style = TArbolixTreeColumnStyle::vsText;
    TColor Color = clWindow;
    TCheckType CheckType = TCheckType::ctCheckBox;
    uint8_t CheckState = 0;
    bool CheckBox = false;
    TSortDirection DefaultSortDirection = TSortDirection::sdAscending;
    int32_t ImageIndex = -1;
    int32_t Tag = 0;
    // Where the header last drew the column's check box or image (client pixels), empty for none.
    tvui::TRect GlyphRect;

private:
    friend class TArbolixTreeColumns;
    friend class TATHeader;
    // Not owned; the collection holds the column, so this pointer must stay valid throughout the
    // column's life.
    TArbolixTreeColumns *Owner;
    std::string Caption;
    int32_t LeftValue = 0, WidthValue = 0, LastWidthValue = 0;
    // Copy of this column's place in the owner's Positions array, rewritten by UpdatePositions.
    // While loading it is the other way round: FixPositions builds the array from it.
    TColumnIndex PositionValue = 0;
    // The setters keep 0 <= minimum <= maximum, which the std::clamp calls on widths rely on.
    int32_t MinWidthValue = 10, MaxWidthValue = 10000;
    int32_t MarginValue = 4, SpacingValue = 3;
    uint16_t OptionsValue = DefaultColumnOptions;
    float Rest = 0;
};

// Owns the columns in index order and keeps the display order apart from it, so moving a column
// never changes its index. Changes pass through Update, which can be held back by nested
// BeginUpdate and EndUpdate pairs.
class TArbolixTreeColumns {
public:
    explicit TArbolixTreeColumns(TATHeader *header);
    virtual ~TArbolixTreeColumns();

    TATHeader &Header() const { return *HeaderValue; }
    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    // No range check: call IsValidColumn first, since NoColumn and InvalidColumn are negative and
    // would index outside the vector.
    TArbolixTreeColumn &operator[](TColumnIndex index) const { return *Items[static_cast<size_t>(index)]; }
    virtual TArbolixTreeColumn &Add();
    void Delete(TColumnIndex index);
    virtual void Clear();
    // Calls nest, and each needs its own EndUpdate. Until the last one, positions and left edges
    // may be out of date.
    void BeginUpdate() { ++Updates; }
    void EndUpdate();
    bool Updating() const { return Updates > 0; }

    bool IsValidColumn(TColumnIndex column) const { return column >= 0 && column < Count(); }
    // The column under a point in client (Relative) or header coordinates; -2 outside every column.
    TColumnIndex ColumnFromPosition(tvui::TPoint point, bool relative = true) const;
    // The column shown at a display position, -1 beyond the end.
    TColumnIndex ColumnFromPosition(TColumnIndex position) const;
    void GetColumnBounds(TColumnIndex column, int32_t &left, int32_t &right) const;
    TColumnIndex GetFirstVisibleColumn(bool considerAllowFocus = false) const;
    TColumnIndex GetLastVisibleColumn(bool considerAllowFocus = false) const;
    TColumnIndex GetNextColumn(TColumnIndex column) const;
    TColumnIndex GetNextVisibleColumn(TColumnIndex column, bool considerAllowFocus = false) const;
    TColumnIndex GetPreviousColumn(TColumnIndex column) const;
    TColumnIndex GetPreviousVisibleColumn(TColumnIndex column, bool considerAllowFocus = false) const;
    int32_t TotalWidth() const;
    int32_t GetVisibleFixedWidth() const;
    int32_t GetScrollWidth() const;
    bool SetColumnWidth(TColumnIndex column, int32_t width);
    void RestoreLastWidth(TColumnIndex column);
    bool Equals(const TArbolixTreeColumns &other) const;

    void UpdatePositions(bool force = false);
    void InitializePositionArray();
    void FixPositions();
    void ReorderColumns(bool rightToLeft);
    // Any change of a column (null: of the collection).
    virtual void Update(TArbolixTreeColumn *column);
    // Entry p is the index of the column shown at place p: {2, 0, 1} shows column 2 first.
    const std::vector<TColumnIndex> &PositionToIndex() const { return Positions; }

    // Indexes, not display positions; NoColumn stands for none. Delete does not renumber them in
    // this class, Clear resets these four.
    TColumnIndex HoverIndex = NoColumn, DownIndex = NoColumn, TrackIndex = NoColumn, ClickIndex = NoColumn;
    TColumnIndex DragIndex = NoColumn, DropTarget = NoColumn;
    bool CheckBoxHit = false, DropBefore = false;
    // Replaced in the constructor by 50 scaled for the tree; later changes affect only columns
    // added afterwards.
    int32_t DefaultWidth = 50;

private:
    friend class TArbolixTreeColumn;
    friend class TATHeader;
    void MoveInPositions(TColumnIndex index, TColumnIndex newPosition);
    bool Walkable(TColumnIndex index, bool considerAllowFocus) const;

    TATHeader *HeaderValue;
    // Held by pointer so that a column's address stays the same when the vector grows, which
    // Index() and references returned by Add depend on.
    std::vector<std::unique_ptr<TArbolixTreeColumn>> Items;
    // Display order as indexes into Items. It can lag behind Items during a batch, until
    // InitializePositionArray evens out the sizes.
    std::vector<TColumnIndex> Positions;
    // The first is set by Update while loading and blocks UpdatePositions until FixPositions has
    // sorted the columns.
    bool NeedPositionsFix = false, Clearing = false;
    int32_t Updates = 0;
};

} // namespace arbolix
