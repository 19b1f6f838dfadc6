#pragma once

#include "presentation/Presentation.h"

#include <QAbstractItemModel>
#include <QList>
#include <QPointer>
#include <QVector>

// Every presentation on disk and every recording started since, as a flat
// one-column list; row 0 is the most recent addition. The model owns the
// listed presentations. Display order is PresentationProxyModel's.
//
// Threads: main thread only. load() scans the disk on Qt's global pool; the
// results arrive here in batches through queued signals.
class PresentationModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_PROPERTY(bool empty READ isEmpty NOTIFY emptyChanged)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)
public:
    enum Roles {
        PresentationObjectRole = Qt::UserRole + 1,
        TitleRole = Qt::UserRole + 2,
        SlideCountRole = Qt::UserRole + 3,
        StateRole = Qt::UserRole + 4,
        UploadProgressRole = Qt::UserRole + 6,
        RecordedAtRole = Qt::UserRole + 7,
        PresentationIdRole = Qt::UserRole + 8,
        ErrorStringRole = Qt::UserRole + 9,
    };

    explicit PresentationModel(QObject* parent = nullptr);
    ~PresentationModel() override;

    // The most recently constructed model, null when none exists.
    static PresentationModel* instance();

    // Lists the recordings folder (the application's "directory" property) in
    // the background. Called once per run: a second call lists everything
    // again.
    Q_INVOKABLE void load();

    bool isEmpty() const { return m_presentations.isEmpty(); }
    bool isLoaded() const { return m_loaded; }
    // The row of a listed presentation, -1 when it is not listed.
    int rowOf(const Presentation* presentation) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

public Q_SLOTS:
    void addPresentation(Presentation* presentation);
    // Lists a batch at the top, the last of the batch in row 0, with one
    // insertion for the whole batch.
    void addPresentations(const QVector<Presentation*>& presentations);
    // Deletes the presentation's folder and the object, listed or not; the
    // editor asks the user first.
    void removePresentation(Presentation* presentation);
    void onPresentationsLoaded();
    void onPresentationTitleChanged();
    void onPresentationStateChanged();
    void onPresentationUploadProgressChanged();
    void onPresentationSlideCountChanged();
    void onPresentationErrorStringChanged();

Q_SIGNALS:
    void emptyChanged(bool empty);
    void loadedChanged(bool loaded);

private Q_SLOTS:
    void onRecordingActiveChanged(bool active);

private:
    void announceChange(int role);
    void follow(Presentation* presentation);

    static PresentationModel* s_instance;
    bool m_loaded = false;
    QList<Presentation*> m_presentations;
    // Rows whose slide count changed during the running recording.
    QList<QPointer<Presentation>> m_heldBackSlideCounts;
};
