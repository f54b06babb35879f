#pragma once

// A table of the history tab in the order its view's header asks for: by each column's raw value
// (Qt::UserRole, which the history's models give), texts as the user's language orders them, rows
// of equal value in the order they came. A cell without a value (a card that records no expiry)
// sorts after the others in either order: what is known comes first. The selection follows its rows.

#include <QSortFilterProxyModel>

class HistorySortModel : public QSortFilterProxyModel
{
public:
    explicit HistorySortModel(QObject *parent = nullptr)
        : QSortFilterProxyModel(parent)
    {
        setSortRole(Qt::UserRole);
        setSortLocaleAware(true);
    }

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override
    {
        const bool leftKnown = left.data(sortRole()).isValid();
        const bool rightKnown = right.data(sortRole()).isValid();
        if (leftKnown && rightKnown)
            return QSortFilterProxyModel::lessThan(left, right);
        // A descending sort asks the other way round and reverses the answer.
        if (leftKnown != rightKnown)
            return leftKnown == (sortOrder() == Qt::AscendingOrder);
        return false;
    }
};
