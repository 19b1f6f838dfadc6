#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

// Keeps credentials out of what is written down: the user's token travels in
// the query of service URLs and the password in the login body, and both
// show up in URLs, error texts (Qt's texts quote the URL) and reply dumps.
// The values of "user_token", "user_password", "password", "token" and
// "access_token" become "REDACTED", as query items, form fields and JSON
// members alike; a URL also loses the password of its user info.
//
// Threads: any (no shared state).
namespace Redaction {

QString text(const QString& text);
QString url(const QUrl& url);
// Strings, also inside lists and maps, redacted; other values as they are.
QVariant value(const QVariant& value);

} // namespace Redaction
