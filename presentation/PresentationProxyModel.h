#pragma once

#include <QPointer>
#include <QSortFilterProxyModel>

class PresentationModel;

// The presentation list in display order: most recent recording first,
// recordings of the same second by title, descending. Rows are re-sorted
// whenever they are added or their data change.
//
// Threads: main thread only.
class PresentationProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(bool empty READ isEmpty NOTIFY emptyChanged)
public:
    explicit PresentationProxyModel(QObject* parent = nullptr);

    // Whether the source, when it is a PresentationModel, has no rows; false
    // for any other source.
    bool isEmpty() const;

    void setSourceModel(QAbstractItemModel* sourceModel) override;

Q_SIGNALS:
    // Follows the source's emptyChanged, so bindings on this model's `empty`
    // stay current.
    void emptyChanged(bool empty);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QPointer<PresentationModel> m_source;
};
