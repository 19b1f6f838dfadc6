#include "presentation/PresentationLoaderRunnable.h"

#include "common/Log.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"

#include <QFileInfo>
#include <QSet>
#include <QThread>

namespace {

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

void PresentationLoaderRunnable::run()
{
    // The file system's order: the list is sorted for display by the proxy
    // model, so sorting here would only cost time.
    const QFileInfoList entries =
        m_directory.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Real folders before links, so a link to a folder that is listed anyway
    // is the one dropped: each folder is listed once.
    QFileInfoList folders;
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink())
            folders.append(entry);
    }
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink())
            folders.append(entry);
    }
    QSet<QString> seen;
    uint loaded = 0;
    for (const QFileInfo& entry : qAsConst(folders)) {
        const QString real = entry.canonicalFilePath();
        if (real.isEmpty() || seen.contains(real))
            continue;
        seen.insert(real);
        const QDir folder(entry.filePath());
        auto* presentation = new Presentation();
        QString problem;
        if (!presentation->load(folder, &problem)) {
            if (!hasRecordEntry(folder)) {
                delete presentation;
                continue;
            }
            // A damaged record must not make a recording vanish: the folder
            // is listed from what it holds, and nothing on disk is touched.
            const QString record = folder.filePath(Presentation::recordFileName());
            qWarning() << "PresentationLoaderRunnable: damaged record" << record << problem;
            if (Log* log = Log::instance())
                log->warning(QStringLiteral("presentation_record_damaged"), record);
            presentation->loadWithoutRecord(folder);
        }
        presentation->moveToThread(m_thread);
        Q_EMIT newPresentation(presentation);
        ++loaded;
    }

    if (Log* log = Log::instance())
        log->logEvent(QStringLiteral("presentations_loded"), loaded);
    // Posted after every newPresentation above, to the same thread, so the
    // model has listed them all when it learns that loading is over.
    if (SignalMapper* mapper = SignalMapper::instance())
        Q_EMIT mapper->presentationsLoaded();
}
