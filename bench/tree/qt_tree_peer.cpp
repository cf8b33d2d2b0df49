// QTreeView with uniform row heights over a custom QAbstractItemModel of one or two levels that
// keeps nothing per row; sorting through a QSortFilterProxyModel.
#include "best_seconds.h"
#include "peers.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include <memory>

namespace {

// Top-level rows Top; the first top-level row has Children children. An index's internal id is
// 0 at the top level and 1 for a child of the first row.
class TTwoLevelModel : public QAbstractItemModel {
public:
    TTwoLevelModel(int top, int children) : Top(top), Children(children) {}
    QModelIndex index(int row, int column, const QModelIndex &parent) const override {
        if (column != 0)
            return {};
        if (!parent.isValid())
            return row >= 0 && row < Top ? createIndex(row, 0, quintptr(0)) : QModelIndex();
        if (parent.internalId() == 0 && parent.row() == 0 && row >= 0 && row < Children)
            return createIndex(row, 0, quintptr(1));
        return {};
    }
    QModelIndex parent(const QModelIndex &child) const override {
        return child.isValid() && child.internalId() == 1 ? createIndex(0, 0, quintptr(0)) : QModelIndex();
    }
    int rowCount(const QModelIndex &parent) const override {
        if (!parent.isValid())
            return Top;
        return parent.internalId() == 0 && parent.row() == 0 ? Children : 0;
    }
    int columnCount(const QModelIndex &) const override { return 1; }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        return QString::fromStdString(RowText(static_cast<uint32_t>(index.row())));
    }
    void RemoveChildren() {
        beginRemoveRows(index(0, 0, {}), 0, Children - 1);
        Children = 0;
        endRemoveRows();
    }

private:
    int Top, Children;
};

std::unique_ptr<QTreeView> NewView(QAbstractItemModel *model) {
    auto view = std::make_unique<QTreeView>();
    view->setUniformRowHeights(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setModel(model);
    view->resize(400, 300);
    return view;
}

} // namespace

TPeerTimes TimeQTreeView(uint32_t rows, int &argc, char **argv) {
    QApplication application(argc, argv);
    const int n = static_cast<int>(rows);
    TPeerTimes times;
    times.Sort = BestSeconds(3, [&] {
        TTwoLevelModel model(n, 0);
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&model);
        proxy.sort(0, Qt::AscendingOrder);
    });
    {
        TTwoLevelModel model(n, 0);
        auto view = NewView(&model);
        times.SelectAll = BestSeconds(3, [&] {
            view->selectAll();
            view->selectionModel()->clearSelection();
        });
        times.SearchMiss = BestSeconds(3, [&] {
            view->keyboardSearch(QStringLiteral("z"));
            view->keyboardSearch(QString()); // the next round starts a search of its own
        });
    }
    {
        TTwoLevelModel model(1, n);
        auto view = NewView(&model);
        const QModelIndex parent = model.index(0, 0, {});
        // The view lays its items out when it next paints; the layout is done here so that the
        // rows are in place after each step, as the tree's are.
        times.ExpandCollapse = BestSeconds(3, [&] {
            view->expand(parent);
            view->doItemsLayout();
            view->collapse(parent);
            view->doItemsLayout();
        });
    }
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        TTwoLevelModel model(1, n);
        auto view = NewView(&model);
        view->expand(model.index(0, 0, {}));
        view->doItemsLayout();
        best = std::min(best, BestSeconds(1, [&] {
                            model.RemoveChildren();
                            view->doItemsLayout();
                        }));
    }
    times.Delete = best;
    return times;
}
