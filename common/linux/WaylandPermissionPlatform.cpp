#include "common/linux/WaylandPermissionPlatform.h"

#include "common/linux/ScreenCastGrant.h"
#include "common/linux/ScreenCastSession.h"

#include <QCoreApplication>

bool WaylandPermissionPlatform::isScreenRecordingEnabled()
{
    return ScreenCastGrant::outcome() != ScreenCastGrant::Outcome::Refused && ScreenCastSession::portalVersion() > 0;
}

void WaylandPermissionPlatform::promptScreenRecording()
{
    // A recording asks by itself when it starts; this is the request the
    // person makes from the window. The session only collects the answer
    // and the token for the first session of the next recording.
    auto* session = new ScreenCastSession(QCoreApplication::instance());
    ScreenCastSession::Options options;
    options.restoreToken = ScreenCastGrant::restoreTokens().value(0);
    QObject::connect(session, &ScreenCastSession::started, session, [session] {
        ScreenCastGrant::setOutcome(ScreenCastGrant::Outcome::Granted);
        if (!session->restoreToken().isEmpty())
            ScreenCastGrant::setRestoreToken(0, session->restoreToken());
        session->deleteLater();
    });
    QObject::connect(session, &ScreenCastSession::failed, session, [session](const QString&, bool cancelled) {
        if (cancelled)
            ScreenCastGrant::setOutcome(ScreenCastGrant::Outcome::Refused);
        session->deleteLater();
    });
    session->start(options);
}
