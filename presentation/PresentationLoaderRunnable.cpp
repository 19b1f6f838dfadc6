#include "PresentationLoaderRunnable.h"

#include "Log.h"
#include "Presentation.h"
#include "SignalMapper.h"

#include <QThread>

PresentationLoaderRunnable::PresentationLoaderRunnable(QThread* thread, const QDir& directory, QObject* parent)
    : QObject(parent), m_thread(thread), m_directory(directory)
{
    setAutoDelete(true);
}

void PresentationLoaderRunnable::run()
{
    // The file system's order: the list is sorted for display by the proxy
    // model, so sorting here would only cost time.
    const QStringList folders =
        m_directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    uint loaded = 0;
    for (const QString& name : folders) {
        auto* presentation = new Presentation();
        if (!presentation->load(QDir(m_directory.filePath(name)))) {
            delete presentation;
            continue;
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
