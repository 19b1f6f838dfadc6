/*
 * Gathers the calls the user interface makes into one object. It unwraps presentations from
 * QVariants before editing or uploading them, classifies external sources, expands dropped
 * folders, reports build information and stores the remind-later time. It also carries
 * application-wide state with change signals, such as the save dialog's visibility and the
 * read-only flag that other threads report through reportReadOnly. The last constructed instance
 * is reachable through instance(), which is how PresentationModel hears that loading is done.
 */
#include "presentation/SignalMapper.h"

#include "common/BuildInfo.h"
#include "common/FileSync.h"
#include "common/LinkOpener.h"
#include "presentation/Presentation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSettings>
#include <QThread>
#include <QUrlQuery>

namespace {

// A path of "/" names no video, the same as no path at all.
bool hasVideoPath(const QUrl& url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    return !path.isEmpty() && path != QLatin1String("/");
}

bool isOneOf(const QString& host, const char* domain)
{
    const QString bare = QLatin1String(domain);
    return host == bare || host == QLatin1String("www.") + bare;
}

QString webSourceType(const QUrl& url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    const QUrlQuery query(url);
    if (isOneOf(host, "youtube.com")) {
        // A link to a video needs v or a playlist list; "youtube.com/channel/x" without either is
        // BAD_LINK.
        const bool names = query.hasQueryItem(QStringLiteral("list")) || query.hasQueryItem(QStringLiteral("v"));
        return names ? QStringLiteral("youtube") : QStringLiteral("BAD_LINK");
    }
    if (isOneOf(host, "youtu.be")) {
        const bool names = query.hasQueryItem(QStringLiteral("list")) || hasVideoPath(url);
        return names ? QStringLiteral("youtube") : QStringLiteral("BAD_LINK");
    }
    if (isOneOf(host, "vimeo.com"))
        return hasVideoPath(url) ? QStringLiteral("vimeo") : QStringLiteral("BAD_LINK");
    // Any other host is UNK, and isValidExternalSource still accepts it.
    return QStringLiteral("UNK");
}

QString localSourceType(const QString& path)
{
    const QFileInfo info(path);
    // A missing path, a directory or an unreadable file is NONE before its type is looked at.
    if (!info.exists() || !info.isFile() || !info.isReadable())
        return QStringLiteral("NONE");
    // By name and content: a recording saved without its extension is still
    // recognised.
    const QString type = QMimeDatabase().mimeTypeForFile(info).name();
    if (type.startsWith(QLatin1String("audio")))
        return QStringLiteral("audio");
    if (type.startsWith(QLatin1String("video")))
        return QStringLiteral("video");
    // A readable file that is neither audio nor video is NAV.
    return QStringLiteral("NAV");
}

} // namespace

SignalMapper* SignalMapper::s_instance = nullptr;

SignalMapper::SignalMapper(QObject* parent) : QObject(parent), m_linkOpener(new LinkOpener(this))
{
    s_instance = this;
    connect(m_linkOpener, &LinkOpener::notOpened, this, &SignalMapper::linkNotOpened);
    // Without an application object, aboutToQuit is never forwarded.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SignalMapper::aboutToQuit);
}

SignalMapper::~SignalMapper()
{
    if (s_instance == this)
        s_instance = nullptr;
}

void SignalMapper::openLink(const QString& url) { m_linkOpener->open(QUrl(url)); }

SignalMapper* SignalMapper::instance() { return s_instance; }

void SignalMapper::setSaveDialogVisible(bool visible)
{
    if (visible == m_saveDialogVisible)
        return;
    m_saveDialogVisible = visible;
    // Emits only on a real change, so repeating the same value re-evaluates no bindings.
    Q_EMIT saveDialogVisibleChanged(visible);
}

void SignalMapper::setReadOnly(bool readOnly)
{
    // Slide and audio writers report from their threads; the value and its
    // signal belong to the main thread. The call is posted to this object,
    // so it is dropped if the object is gone by then.
    if (QThread::currentThread() != thread()) {
        // The lambda runs on this object's thread, where the check above passes and the value is
        // set.
        QMetaObject::invokeMethod(this, [this, readOnly] { setReadOnly(readOnly); }, Qt::QueuedConnection);
        return;
    }
    // Only a change emits readOnlyChanged; reporting true twice signals once.
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    Q_EMIT readOnlyChanged(readOnly);
}

void SignalMapper::reportReadOnly(bool readOnly)
{
    // Without a mapper, the report is dropped.
    if (SignalMapper* mapper = instance())
        mapper->setReadOnly(readOnly);
}

Presentation* SignalMapper::presentationFromQVariant(const QVariant& presentation) const
{
    // Holds Presentation* itself, or a QObject* from a scene that is one.
    return presentation.value<Presentation*>();
}

Presentation* SignalMapper::requirePresentation(const QVariant& presentation, const char* operation) const
{
    Presentation* p = presentationFromQVariant(presentation);
    if (!p)
        qWarning().noquote() << QStringLiteral("SignalMapper::%1: the value holds no presentation:")
                                    .arg(QLatin1String(operation))
                             << presentation;
    // Null when the value holds no presentation; each caller then does nothing beyond the warning.
    return p;
}

void SignalMapper::editPresentation(const QVariant& presentation)
{
    qDebug() << "SignalMapper::editPresentation:" << presentation;
    // An editor opened on nothing would show an empty page it cannot close
    // sensibly; a value without a presentation is dropped.
    if (Presentation* p = requirePresentation(presentation, "editPresentation"))
        Q_EMIT editPresentationSignal(p);
}

void SignalMapper::uploadPresentation(const QVariant& presentation)
{
    if (Presentation* p = requirePresentation(presentation, "uploadPresentation"))
        p->startUpload();
}

void SignalMapper::stopPresentationUpload(const QVariant& presentation)
{
    if (Presentation* p = requirePresentation(presentation, "stopPresentationUpload"))
        p->stopUpload();
}

QList<QUrl> SignalMapper::getOpenFileName()
{
    if (!m_fileChooser) {
        qWarning() << "SignalMapper::getOpenFileName: no file chooser";
        return {};
    }
    // m_fileChooser is a callable that is set elsewhere; when it is unset, the result is an empty
    // list.
    return m_fileChooser();
}

QString SignalMapper::version() const { return BuildInfo::version(); }

int SignalMapper::buildNumber() const { return BuildInfo::buildNumber; }

QString SignalMapper::buildDate() const { return BuildInfo::buildDate(); }

QString SignalMapper::externalSourceType(const QString& source) const
{
    // Only an empty string is fail; every other string gets a type from webSourceType or
    // localSourceType, so isValidExternalSource is true for any non-empty source.
    if (source.isEmpty())
        return QStringLiteral("fail");
    // fromUserInput turns a plain local path into a file URL and "youtu.be/x" into an http one, so
    // both paths and links can be classified.
    const QUrl url = QUrl::fromUserInput(source);
    if (!url.isLocalFile())
        return webSourceType(url);
    return localSourceType(url.toLocalFile());
}

bool SignalMapper::isValidExternalSource(const QString& source) const
{
    return externalSourceType(source) != QLatin1String("fail");
}

void SignalMapper::dropExternalSources(const QList<QUrl>& sources)
{
    for (const QUrl& url : sources) {
        if (!url.isLocalFile()) {
            // Remote links are passed on as they are, with no check of their host.
            Q_EMIT addExternalSource(url.toString());
            continue;
        }
        const QString path = QDir::toNativeSeparators(url.toString(QUrl::PreferLocalFile));
        if (!QFileInfo(path).isDir()) {
            // A single dropped file is emitted without isValidExternalSource, whatever its type;
            // only the files found inside a dropped folder go through that check.
            Q_EMIT addExternalSource(path);
            continue;
        }
        // A dropped folder contributes the files that Presentation::readableFilesIn lists for it,
        // each emitted as its own source.
        for (const QString& file : Presentation::readableFilesIn(path)) {
            if (isValidExternalSource(file))
                Q_EMIT addExternalSource(file);
        }
    }
}

void SignalMapper::updateRemindLater() { storeRemindLater(QDateTime::currentDateTime()); }

void SignalMapper::storeRemindLater(const QDateTime& now)
{
    QSettings settings;
    // The stored value is the next reminder time, one hour on: a call at 10:00 stores 11:00.
    settings.setValue(remindLaterKey(), now.addSecs(3600));
    QString error;
    // A failed sync is only logged, so the caller cannot tell whether the reminder was written.
    if (!FileSync::syncSettings(settings, &error))
        qWarning() << "SignalMapper:" << error;
}
