/*
 * Keeps the flat list of presentations behind the item views. load() starts a
 * PresentationLoaderRunnable on Qt's global pool, whose newPresentations batches arrive queued in
 * addPresentations, and SignalMapper's presentationsLoaded sets the loaded flag once. Each listed
 * presentation is reparented to the model, and its change signals go through announceChange, which
 * turns the sender back into a row and emits dataChanged for one role. Slide count changes are
 * held back while RecordingState reports a running recording, and are announced together when it
 * stops. removePresentation takes the row out, then deletes the folder and the object.
 */
#include "presentation/PresentationModel.h"

#include "common/RecordingState.h"
#include "presentation/PresentationLoaderRunnable.h"
#include "presentation/SignalMapper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThreadPool>

PresentationModel* PresentationModel::s_instance = nullptr;

PresentationModel::PresentationModel(QObject* parent) : QAbstractItemModel(parent)
{
    // The loader hands presentations over through queued signals, which need
    // the pointer type by name.
    qRegisterMetaType<Presentation*>("Presentation*");
    qRegisterMetaType<QVector<Presentation*>>("QVector<Presentation*>");
    s_instance = this;
    if (SignalMapper* mapper = SignalMapper::instance())
        connect(mapper, &SignalMapper::presentationsLoaded, this, &PresentationModel::onPresentationsLoaded);
    else
        qWarning() << "PresentationModel: no SignalMapper, the list will never report that it is loaded";
}

PresentationModel::~PresentationModel()
{
    // The last constructed model wins; the pointer is cleared only if it still names this one, so
    // destroying an older model leaves a newer one reachable through instance().
    if (s_instance == this)
        s_instance = nullptr;
}

PresentationModel* PresentationModel::instance() { return s_instance; }

void PresentationModel::load()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object, or without the property, the directory is an empty string,
    // which QDir takes as the current directory.
    const QString directory = app ? app->property("directory").toString() : QString();
    // No parent: the pool deletes the runnable on its own thread when run()
    // ends, and a parent on the main thread would delete it a second time.
    auto* loader = new PresentationLoaderRunnable(thread(), QDir(directory));
    // Queued, so each batch is added on this model's thread, whichever pool thread emits it.
    connect(loader, &PresentationLoaderRunnable::newPresentations, this, &PresentationModel::addPresentations,
            Qt::QueuedConnection);
    // Priority 0 is the pool's default; the call returns at once and the scan runs later.
    QThreadPool::globalInstance()->start(loader, 0);
}

int PresentationModel::rowOf(const Presentation* presentation) const
{
    // A linear search by pointer, so the cost grows with the list; the const_cast is needed only
    // because indexOf takes the element type, and the object is not changed.
    return m_presentations.indexOf(const_cast<Presentation*>(presentation));
}

int PresentationModel::rowCount(const QModelIndex& parent) const
{
    // Only the invisible root has children; a valid parent has none, which keeps the model flat.
    return parent.isValid() ? 0 : m_presentations.size();
}

int PresentationModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QModelIndex PresentationModel::index(int row, int column, const QModelIndex& parent) const
{
    // Out-of-range indexes are invalid, as item views expect.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // No internal pointer is stored: the row alone finds the presentation, and parent() always
    // answers the root.
    return createIndex(row, column);
}

QModelIndex PresentationModel::parent(const QModelIndex&) const { return QModelIndex(); }

QVariant PresentationModel::data(const QModelIndex& index, int role) const
{
    // Besides invalid indexes, this guards against a row past the end, such as one kept from
    // before a removal, which yields an empty QVariant instead of reading out of range.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_presentations.size())
        return QVariant();
    const Presentation* p = m_presentations.at(index.row());
    switch (role) {
    case PresentationObjectRole:
        // The const_cast is needed only because QVariant holds a non-const pointer; through this
        // role a delegate reaches the object itself.
        return QVariant::fromValue(const_cast<Presentation*>(p));
    case TitleRole:
        return p->title();
    case SlideCountRole:
        return p->slideCount();
    case StateRole:
        return p->state();
    case UploadProgressRole:
        return p->uploadProgress();
    case RecordedAtRole:
        return p->recordingStart();
    case PresentationIdRole:
        return p->id();
    case ErrorStringRole:
        return p->errorString();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> PresentationModel::roleNames() const
{
    // These are the names QML delegates bind to; StateRole is exposed as presentationState, not as
    // state.
    return {
        {PresentationObjectRole, "presentationObject"},
        {TitleRole, "title"},
        {SlideCountRole, "slideCount"},
        {StateRole, "presentationState"},
        {UploadProgressRole, "uploadProgress"},
        {RecordedAtRole, "recordedAt"},
        {PresentationIdRole, "presentationId"},
        {ErrorStringRole, "errorString"},
    };
}

void PresentationModel::addPresentation(Presentation* presentation)
{
    if (presentation)
        addPresentations({presentation});
}

void PresentationModel::addPresentations(const QVector<Presentation*>& presentations)
{
    QVector<Presentation*> batch;
    batch.reserve(presentations.size());
    for (Presentation* presentation : presentations) {
        if (presentation)
            batch.append(presentation);
    }
    // A batch that is empty or holds only nulls changes nothing and emits nothing.
    if (batch.isEmpty())
        return;
    const bool wasEmpty = m_presentations.isEmpty();
    // One insertion for the batch: the proxy sorts it in at once, and a
    // view hears of it once.
    beginInsertRows(QModelIndex(), 0, batch.size() - 1);
    for (Presentation* presentation : qAsConst(batch)) {
        // The model becomes the QObject parent, so a listed presentation is deleted with the model
        // unless removePresentation deletes it first.
        presentation->setParent(this);
        // Prepending one at a time reverses the batch: for a batch A, B, C the new rows are C, B,
        // A, above the earlier rows.
        m_presentations.prepend(presentation);
    }
    endInsertRows();
    // The connections are made only after endInsertRows, so announceChange always finds the row
    // through rowOf.
    for (Presentation* presentation : qAsConst(batch))
        follow(presentation);

    // emptyChanged fires only on the step from no rows to some; later batches keep the list
    // non-empty and stay silent.
    if (wasEmpty)
        Q_EMIT emptyChanged(false);
}

void PresentationModel::follow(Presentation* presentation)
{
    connect(presentation, &Presentation::titleChanged, this, &PresentationModel::onPresentationTitleChanged);
    connect(presentation, &Presentation::stateChanged, this, &PresentationModel::onPresentationStateChanged);
    connect(presentation, &Presentation::uploadProgressChanged, this,
            &PresentationModel::onPresentationUploadProgressChanged);
    connect(presentation, &Presentation::slideCountChanged, this, &PresentationModel::onPresentationSlideCountChanged);
    connect(presentation, &Presentation::errorStringChanged, this, &PresentationModel::onPresentationErrorStringChanged);
}

void PresentationModel::removePresentation(Presentation* presentation)
{
    if (!presentation)
        return;
    const int row = rowOf(presentation);
    if (row >= 0) {
        beginRemoveRows(QModelIndex(), row, row);
        m_presentations.removeAt(row);
        endRemoveRows();
        // This disconnects every signal of the presentation from this model, including the slide
        // count slot, after the row is gone.
        disconnect(presentation, nullptr, this, nullptr);
    }
    // remove() runs even for an unlisted presentation, so the folder goes whether or not the model
    // knew of it; a partial removal is only logged.
    if (!presentation->remove())
        qWarning() << "PresentationModel::removePresentation: the folder could not be removed entirely:"
                   << presentation->directory().absolutePath();
    // deleteLater lets callers that are still on the stack with this pointer finish before the
    // object goes.
    presentation->deleteLater();
    // Only a removed row can change emptiness; an unlisted presentation
    // leaves the list as it was.
    if (row >= 0 && m_presentations.isEmpty())
        Q_EMIT emptyChanged(true);
}

void PresentationModel::onPresentationsLoaded()
{
    // loadedChanged fires at most once per model; a later presentationsLoaded, as after a second
    // load(), is ignored.
    if (m_loaded)
        return;
    m_loaded = true;
    Q_EMIT loadedChanged(true);
}

void PresentationModel::announceChange(int role)
{
    // Relies on being reached from a connected slot; a direct call has no sender, rowOf(nullptr)
    // gives -1 because nulls are never listed, and nothing is emitted.
    const int row = rowOf(qobject_cast<Presentation*>(sender()));
    if (row < 0)
        return;
    const QModelIndex changed = index(row, 0);
    // Only the one role is named, so views refresh just that field of the row.
    Q_EMIT dataChanged(changed, changed, {role});
}

void PresentationModel::onPresentationTitleChanged() { announceChange(TitleRole); }

void PresentationModel::onPresentationStateChanged() { announceChange(StateRole); }

void PresentationModel::onPresentationUploadProgressChanged() { announceChange(UploadProgressRole); }

void PresentationModel::onPresentationSlideCountChanged()
{
    // A recording adds a slide every few seconds; the list shows the count
    // once the recording is over, not each step.
    RecordingState* recorder = RecordingState::instance();
    // With no sender, nothing is held, but the connection below is still made.
    auto* presentation = qobject_cast<Presentation*>(sender());
    if (recorder && recorder->isActive()) {
        // Held back, and announced when the recording is over: the last count
        // is set while the recorder still reports itself active.
        if (presentation && !m_heldBackSlideCounts.contains(presentation))
            m_heldBackSlideCounts.append(presentation);
        // UniqueConnection keeps a single connection however many slides arrive; it stays
        // connected afterwards, and a recording start reaches onRecordingActiveChanged only to
        // return at once.
        connect(recorder, &RecordingState::activeChanged, this, &PresentationModel::onRecordingActiveChanged,
                Qt::UniqueConnection);
        return;
    }
    announceChange(SlideCountRole);
}

void PresentationModel::onRecordingActiveChanged(bool active)
{
    if (active)
        return;
    // Works on a copy that is cleared up front, so a slot that reacts to dataChanged cannot change
    // the list being iterated.
    const QList<QPointer<Presentation>> held = m_heldBackSlideCounts;
    m_heldBackSlideCounts.clear();
    for (const QPointer<Presentation>& presentation : held) {
        // Rows are looked up again because additions since the change have moved them; a deleted
        // presentation (null QPointer) or one no longer listed gives -1 and is skipped.
        const int row = presentation ? rowOf(presentation) : -1;
        if (row < 0)
            continue;
        const QModelIndex changed = index(row, 0);
        Q_EMIT dataChanged(changed, changed, {SlideCountRole});
    }
}

void PresentationModel::onPresentationErrorStringChanged() { announceChange(ErrorStringRole); }
