#include "presentation/PresentationLoaderRunnable.h"

#include "common/Log.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"

#include <QDebug>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Folders per chunk: about 6 ms of reading, and as many rows as the list
// inserts at once without a visible pause.
constexpr int kChunkFolders = 16;

// Whether the folder has anything named like the record, even a broken link
// or something that is not a file.
bool hasRecordEntry(const QDir& folder)
{
    const QFileInfo record(folder.filePath(Presentation::recordFileName()));
    return record.exists() || record.isSymLink();
}

} // namespace

PresentationLoaderRunnable::PresentationLoaderRunnable(QThread* thread, const QDir& directory, QObject* parent)
    : QObject(parent), m_thread(thread), m_directory(directory)
{
    setAutoDelete(true);
}

QFileInfoList PresentationLoaderRunnable::foldersToLoad() const
{
    // The file system's order: the list is sorted for display by the proxy
    // model, so sorting here would only cost time.
    const QFileInfoList entries =
        m_directory.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Real folders before links, so a link to a folder that is listed anyway
    // is the one dropped: each folder is listed once.
    QFileInfoList ordered;
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink())
            ordered.append(entry);
    }
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink())
            ordered.append(entry);
    }
    QSet<QString> seen;
    QFileInfoList folders;
    for (const QFileInfo& entry : qAsConst(ordered)) {
        const QString real = entry.canonicalFilePath();
        if (real.isEmpty() || seen.contains(real))
            continue;
        seen.insert(real);
        folders.append(entry);
    }
    return folders;
}

Presentation* PresentationLoaderRunnable::loadFolder(const QFileInfo& entry) const
{
    const QDir folder(entry.filePath());
    auto presentation = std::make_unique<Presentation>();
    QString problem;
    if (!presentation->load(folder, &problem)) {
        if (!hasRecordEntry(folder))
            return nullptr;
        // A damaged record must not make a recording vanish: the folder is
        // listed from what it holds, and nothing on disk is touched.
        const QString record = folder.filePath(Presentation::recordFileName());
        qWarning() << "PresentationLoaderRunnable: damaged record" << record << problem;
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("presentation_record_damaged"), record);
        presentation->loadWithoutRecord(folder);
    }
    presentation->moveToThread(m_thread);
    return presentation.release();
}

void PresentationLoaderRunnable::loadChunks()
{
    for (;;) {
        const int chunk = m_nextChunk.fetchAndAddRelaxed(1);
        if (chunk >= m_chunkCount)
            return;
        QVector<Presentation*> loaded;
        const int end = qMin(m_folders.size(), (chunk + 1) * kChunkFolders);
        for (int i = chunk * kChunkFolders; i < end; ++i) {
            if (Presentation* presentation = loadFolder(m_folders.at(i)))
                loaded.append(presentation);
        }
        m_loadedCount.fetchAndAddRelaxed(loaded.size());

        // Whoever finishes the chunk next in line hands it over, with every
        // finished chunk behind it. The emits happen under the lock: queued
        // in that order, they reach the receiver in that order.
        QMutexLocker lock(&m_handOverLock);
        m_finished[chunk] = loaded;
        m_isFinished[chunk] = true;
        while (m_nextHandOver < m_chunkCount && m_isFinished.at(m_nextHandOver)) {
            const QVector<Presentation*> batch = std::exchange(m_finished[m_nextHandOver], {});
            ++m_nextHandOver;
            if (!batch.isEmpty())
                Q_EMIT newPresentations(batch);
        }
    }
}

void PresentationLoaderRunnable::run()
{
    m_folders = foldersToLoad();
    m_chunkCount = int((m_folders.size() + kChunkFolders - 1) / kChunkFolders);
    m_finished.resize(m_chunkCount);
    m_isFinished.fill(false, m_chunkCount);

    // One helper per spare core. A helper still queued when this thread has
    // claimed every chunk is taken back unstarted, so a busy pool costs no
    // waiting; one already running ends after its last chunk.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int helperCount = qMax(0, qMin(QThread::idealThreadCount() - 1, m_chunkCount - 1));
    QSemaphore helpersDone;
    std::vector<std::unique_ptr<QRunnable>> helpers;
    for (int i = 0; i < helperCount; ++i) {
        helpers.emplace_back(QRunnable::create([this, &helpersDone] {
            loadChunks();
            helpersDone.release();
        }));
        helpers.back()->setAutoDelete(false);
        pool->start(helpers.back().get());
    }
    loadChunks();
    int running = 0;
    for (const std::unique_ptr<QRunnable>& helper : helpers)
        running += pool->tryTake(helper.get()) ? 0 : 1;
    helpersDone.acquire(running);

    const uint loaded = uint(m_loadedCount.loadRelaxed());
    if (Log* log = Log::instance())
        log->logEvent(QStringLiteral("presentations_loded"), loaded);
    // Posted after every batch above, to the same thread, so the model has
    // listed them all when it learns that loading is over.
    if (SignalMapper* mapper = SignalMapper::instance())
        Q_EMIT mapper->presentationsLoaded();
}
