#include "SaveCameraFrameRunnable.h"

#include "Log.h"
#include "LogCategories.h"
#include "Presentation.h"
#include "SignalMapper.h"
#include "TimestampList.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QMutex>

namespace {
// Camera frames are stored as the slides of screen 0.
constexpr int kScreen = 0;
// The slide count is read and written back by every task; tasks run in
// parallel, so the increment is made under one lock.
QMutex s_slideCountMutex;
} // namespace

SaveCameraFrameRunnable::SaveCameraFrameRunnable(Presentation* presentation, quint32 timestampMs, int slide,
                                                 const QImage& previous, const QImage& current)
    : m_presentation(presentation)
    , m_timestampMs(timestampMs)
    , m_slide(slide)
    , m_previous(previous)
    , m_current(current)
{
    setAutoDelete(true);
}

void SaveCameraFrameRunnable::setReadOnly(bool readOnly)
{
    // The bridge object belongs to the main thread.
    if (SignalMapper* mapper = SignalMapper::instance())
        QMetaObject::invokeMethod(mapper, [mapper, readOnly] { mapper->setReadOnly(readOnly); }, Qt::QueuedConnection);
}

void SaveCameraFrameRunnable::run()
{
    {
        QMutexLocker lock(&s_slideCountMutex);
        m_presentation->setSlideCount(m_presentation->slideCount() + 1);
    }
    const int number = m_slide;
    QElapsedTimer stopwatch;
    stopwatch.start();
    appendTimestamps(number);

    const QString path = m_presentation->directory().filePath(TimestampList::pictureName(kScreen, number));
    if (m_current.isNull()) {
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("saving_screenshot_null"), kScreen);
        saveDummyFile(QStringLiteral("NULL SCREENSHOT"), number, kScreen);
    } else if (!m_current.save(path, "PNG")) {
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("saving_screenshot_save_failed"), kScreen);
        saveDummyFile(QStringLiteral("SAVE FAILED"), number, kScreen);
        setReadOnly(true);
    } else {
        m_presentation->updateScreen(kScreen, m_current.size());
        setReadOnly(false);
    }
    qCDebug(logCamera) << "SaveCameraFrameRunnable::run:" << number << "saved in" << stopwatch.elapsed() << "ms";
    Q_EMIT done(this);
}

void SaveCameraFrameRunnable::appendTimestamps(int number)
{
    const QDir folder = m_presentation->directory();
    const struct
    {
        QString name;
        QByteArray line;
    } lists[] = {
        {TimestampList::secondsFileName(), TimestampList::secondsLine(number, m_timestampMs)},
        {TimestampList::millisecondsFileName(), TimestampList::millisecondsLine(number, m_timestampMs)},
    };
    for (const auto& list : lists) {
        QFile file(folder.filePath(list.name));
        const bool opened = file.open(QIODevice::WriteOnly | QIODevice::Append);
        setReadOnly(!opened);
        if (opened)
            file.write(list.line);
    }
}

void SaveCameraFrameRunnable::saveDummyFile(const QString& message, int number, int screen)
{
    const QString path =
        m_presentation->directory().filePath(TimestampList::pictureName(screen, number, QStringLiteral("log")));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("saving_screenshot_open_failed"), path);
        qCWarning(logCamera) << "Unable to open file" << path << "to save" << message << "message.";
        return;
    }
    file.write(message.toUtf8());
}
