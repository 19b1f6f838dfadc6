#pragma once

#include <QString>
#include <QStringList>

// What the person decided about screen sharing in a Wayland session, shared
// by the permission checks and the recording: whether the last portal
// session was refused, and the restore tokens that let the desktop start the
// next sessions without asking again (one for each session a recording
// opens, kept in the settings group "screen_cast").
//
// Threads: any thread.
class ScreenCastGrant
{
public:
    enum class Outcome { Unknown, Granted, Refused };

    static Outcome outcome();
    static void setOutcome(Outcome outcome);

    static QStringList restoreTokens();
    // Token `index` of the list; an empty token forgets that one.
    static void setRestoreToken(int index, const QString& token);
};
