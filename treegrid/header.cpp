#include "header.h"

#include "base_tree.h"

namespace arbolix {

TATHeader::TATHeader(TBaseArbolixTree *owner) : Tree(owner) {
    HeaderHeight = owner->Scale(25);
}

void TATHeader::SetSortColumn(TColumnIndex value) {
    if (value < NoColumn)
        value = NoColumn;
    if (value == Sort)
        return;
    Sort = value;
    if ((Tree->HasAutoOption(toAutoSort) || HasOption(hoHeaderClickAutoSort)) && Tree->UpdateCount() == 0)
        Tree->SortTree(Sort, Direction, true);
}

void TATHeader::SetSortDirection(TSortDirection value) {
    if (value == Direction)
        return;
    Direction = value;
    if ((Tree->HasAutoOption(toAutoSort) || HasOption(hoHeaderClickAutoSort)) && Tree->UpdateCount() == 0)
        Tree->SortTree(Sort, Direction, true);
}

} // namespace arbolix
