// The tree-grid's node record: 64 bytes laid out exactly so, followed in the same allocation by the
// tree's internal data area and then the caller's data. Nodes hold no content of their own; the
// owner answers for everything through the tree's events.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace arbolix {

struct TArbolixNode {
    uint32_t Index;      // position among its siblings
    uint32_t ChildCount; // 0 until the children are created
    uint16_t NodeHeight; // height of the node's own row
    uint16_t States;     // TArbolixNodeState bits; written through SetNodeStates and ClearNodeStates
    uint8_t Align;       // anchor of button, lines and images; 50 for new nodes
    uint8_t CheckState;
    uint8_t CheckType;
    uint8_t Reserved;
    uint32_t TotalCount;  // 1 + TotalCount of every child
    uint32_t TotalHeight; // NodeHeight + TotalHeight of every visible child while expanded
    TArbolixNode *Parent; // the root's is null: its parent is the tree
    TArbolixNode *PrevSibling;
    TArbolixNode *NextSibling;
    TArbolixNode *FirstChild;
    TArbolixNode *LastChild;
};
using PArbolixNode = TArbolixNode *;

static_assert(sizeof(TArbolixNode) == 64);
static_assert(offsetof(TArbolixNode, NodeHeight) == 8 && offsetof(TArbolixNode, States) == 10);
static_assert(offsetof(TArbolixNode, Align) == 12 && offsetof(TArbolixNode, TotalCount) == 16);
static_assert(offsetof(TArbolixNode, Parent) == 24 && offsetof(TArbolixNode, LastChild) == 56);

// TArbolixNodeState.
enum : uint16_t {
    vsInitialized = 0x0001,
    vsChecking = 0x0002,
    vsDisabled = 0x0004,
    vsDeleting = 0x0008,
    vsExpanded = 0x0010,
    vsHasChildren = 0x0020,
    vsVisible = 0x0040,
    vsSelected = 0x0080,
    vsOnFreeNodeCallRequired = 0x0100,
    vsAllChildrenHidden = 0x0200,
    vsClearing = 0x0400,
    vsMultiline = 0x0800,
    vsHeightMeasured = 0x1000,
    vsToggling = 0x2000,
    vsFiltered = 0x4000,
};

// The validation worker reads a node's states while the main thread sets bits that do not move
// rows (initialised, selected, free-call required): every write is atomic, and so is the worker's
// read. Bits that move rows change only while the worker is kept out of the tree.
inline void SetNodeStates(TArbolixNode *node, uint16_t bits) {
    std::atomic_ref<uint16_t>(node->States).fetch_or(bits, std::memory_order_relaxed);
}
inline void ClearNodeStates(TArbolixNode *node, uint16_t bits) {
    std::atomic_ref<uint16_t>(node->States).fetch_and(static_cast<uint16_t>(~bits), std::memory_order_relaxed);
}
inline uint16_t LoadNodeStates(const TArbolixNode *node) {
    return std::atomic_ref<uint16_t>(const_cast<uint16_t &>(node->States)).load(std::memory_order_relaxed);
}
inline bool HasNodeState(const TArbolixNode *node, uint16_t bits) {
    return (LoadNodeStates(node) & bits) != 0;
}

// TArbolixNodeInitState, as OnInitNode answers them.
enum : uint8_t {
    ivsDisabled = 1,
    ivsExpanded = 2,
    ivsHasChildren = 4,
    ivsMultiline = 8,
    ivsSelected = 16,
    ivsFiltered = 32,
    ivsReInit = 64,
};

// A node's TCheckType; only the two check boxes take part in tri-state propagation.
enum : uint8_t { ctNone, ctTriStateCheckBox, ctCheckBox, ctRadioButton, ctButton };

enum class TChangeReason : uint8_t {
    crIgnore,
    crAccumulated,
    crChildAdded,
    crChildDeleted,
    crNodeAdded,
    crNodeCopied,
    crNodeMoved,
};

enum class TATNodeAlignment : uint8_t { naFromBottom, naFromTop, naProportional };
enum class TSortDirection : uint8_t { sdAscending, sdDescending, sdNone };
enum class TUpdateState : uint8_t { usBegin, usBeginSynch, usSynch, usEndSynch, usUpdate, usEnd };
enum class TATDensity : uint8_t { vdCompact, vdStandard, vdExpanded };

// TColumnIndex: -1 no column, -2 an invalid column or all of them.
using TColumnIndex = int32_t;
constexpr TColumnIndex NoColumn = -1;
constexpr TColumnIndex InvalidColumn = -2;

} // namespace arbolix
