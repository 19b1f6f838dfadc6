/*
 * Decides for each address whether to open it at once or first ask xdg-mime whether a default
 * handler exists for its scheme. The process's signals or a timer answer, and a shared flag lets
 * only the first of them act: it schedules the process for deletion, then opens or refuses the
 * address. refuse() puts the address on the clipboard and emits notOpened().
 */
#include "common/LinkOpener.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QDebug>
#include <QProcess>
#include <QTimer>

#include <memory>

LinkOpener::LinkOpener(QObject* parent) : QObject(parent) {}

bool LinkOpener::needsHandlerQuery(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // Compared in lower case, so HTTP and https both count as web addresses.
    return scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("file");
}

void LinkOpener::open(const QUrl& url)
{
    // Relative or unparsable addresses have no scheme to ask about and are refused at once.
    if (!url.isValid() || url.scheme().isEmpty()) {
        refuse(url);
        return;
    }
    if (!needsHandlerQuery(url)) {
        openWithDesktop(url);
        return;
    }
    auto* query = new QProcess(this);
    // Parented to the process, so the timer goes with it when deleteLater() removes the query.
    auto* deadline = new QTimer(query);
    deadline->setSingleShot(true);
    // Whichever comes first answers; the process object goes after.
    auto answered = std::make_shared<bool>(false);
    // The flag is held by shared pointer, so all three handlers share one copy.
    auto answer = [this, query, url, answered](bool asked, bool known) {
        if (*answered)
            return;
        *answered = true;
        query->deleteLater();
        if (!asked) {
            qInfo() << "LinkOpener: cannot ask the desktop for a handler of" << url.scheme();
            openWithDesktop(url);
        } else if (known) {
            openWithDesktop(url);
        } else {
            qInfo() << "LinkOpener: no application handles" << url.scheme() << "addresses";
            refuse(url);
        }
    };
    connect(query, &QProcess::errorOccurred, this, [answer](QProcess::ProcessError error) {
        // Other errors are left to finished() or the deadline.
        if (error == QProcess::FailedToStart)
            answer(false, false);
    });
    connect(query, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [query, answer](int exitCode, QProcess::ExitStatus status) {
                // A zero exit with empty output means no default handler, so the address is
                // refused; a non-zero exit counts as not asked and falls back to the desktop's
                // opener.
                const bool asked = status == QProcess::NormalExit && exitCode == 0;
                answer(asked, !query->readAllStandardOutput().trimmed().isEmpty());
            });
    connect(deadline, &QTimer::timeout, this, [query, answer] {
        // A finished() signal after the kill finds the flag set and does nothing.
        query->kill();
        answer(false, false);
    });
    query->setProcessChannelMode(QProcess::SeparateChannels);
    // With stdin on the null device, the query never waits for input.
    query->setStandardInputFile(QProcess::nullDevice());
    query->start(QStringLiteral("xdg-mime"),
                 {QStringLiteral("query"), QStringLiteral("default"),
                  QStringLiteral("x-scheme-handler/") + url.scheme().toLower()});
    deadline->start(kQueryTimeoutMs);
}

void LinkOpener::openWithDesktop(const QUrl& url)
{
    // When the desktop cannot open it either, the address goes to the clipboard as for an unknown
    // scheme.
    if (!QDesktopServices::openUrl(url))
        refuse(url);
}

void LinkOpener::refuse(const QUrl& url)
{
    const QString address = url.toString();
    QGuiApplication::clipboard()->setText(address);
    Q_EMIT notOpened(address);
}
