#include "common/linux/ScreenCastGrant.h"

#include "common/FileSync.h"

#include <QDebug>
#include <QMutex>
#include <QSettings>

#include <atomic>

namespace {
std::atomic<ScreenCastGrant::Outcome> s_outcome {ScreenCastGrant::Outcome::Unknown};
// QSettings objects of one file may be used from several threads, but a
// read-modify-write of the list must not interleave.
QMutex s_tokensMutex;
const char* const kTokensKey = "screen_cast/restore_tokens";
} // namespace

ScreenCastGrant::Outcome ScreenCastGrant::outcome() { return s_outcome; }

void ScreenCastGrant::setOutcome(Outcome outcome) { s_outcome = outcome; }

QStringList ScreenCastGrant::restoreTokens()
{
    QMutexLocker lock(&s_tokensMutex);
    return QSettings().value(kTokensKey).toStringList();
}

void ScreenCastGrant::setRestoreToken(int index, const QString& token)
{
    if (index < 0)
        return;
    QMutexLocker lock(&s_tokensMutex);
    QSettings settings;
    QStringList tokens = settings.value(kTokensKey).toStringList();
    while (tokens.size() <= index)
        tokens.append(QString());
    tokens[index] = token;
    while (!tokens.isEmpty() && tokens.constLast().isEmpty())
        tokens.removeLast();
    settings.setValue(kTokensKey, tokens);
    // The token must survive a crash of the recording that got it, and a
    // power cut.
    QString error;
    if (!FileSync::syncSettings(settings, &error))
        qWarning() << "ScreenCastGrant:" << error;
}
