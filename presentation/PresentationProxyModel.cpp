/*
 * Sorts PresentationModel rows for the views, newest recording first, and passes on the source's
 * emptiness, so a view bound only to this proxy can still tell when the list is empty.
 */
#include "presentation/PresentationProxyModel.h"

#include "presentation/PresentationModel.h"

#include <QDateTime>

PresentationProxyModel::PresentationProxyModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    setDynamicSortFilter(true);
    // Dynamic sorting, plus an initial sort on column 0, keeps the rows in lessThan order as rows
    // are inserted or their data change.
    sort(0, Qt::AscendingOrder);
}

bool PresentationProxyModel::isEmpty() const { return m_source && m_source->isEmpty(); }

void PresentationProxyModel::setSourceModel(QAbstractItemModel* sourceModel)
{
    const bool wasEmpty = isEmpty();
    if (m_source)
        disconnect(m_source, &PresentationModel::emptyChanged, this, &PresentationProxyModel::emptyChanged);
    m_source = qobject_cast<PresentationModel*>(sourceModel);
    if (m_source)
        connect(m_source, &PresentationModel::emptyChanged, this, &PresentationProxyModel::emptyChanged);
    QSortFilterProxyModel::setSourceModel(sourceModel);
    // A new source can change emptiness without any row moving.
    if (isEmpty() != wasEmpty)
        Q_EMIT emptyChanged(isEmpty());
}

bool PresentationProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QDateTime leftDate = left.data(PresentationModel::RecordedAtRole).toDateTime();
    const QDateTime rightDate = right.data(PresentationModel::RecordedAtRole).toDateTime();
    // Ascending order shows the "lesser" row higher: the more recent one.
    if (rightDate < leftDate)
        return true;
    if (leftDate < rightDate)
        return false;
    // For the same start time, titles sort descending, so "Beta" lists above "Alpha".
    return right.data(PresentationModel::TitleRole).toString() < left.data(PresentationModel::TitleRole).toString();
}
