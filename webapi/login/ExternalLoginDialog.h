#pragma once

#include <QDialog>
#include <QJsonObject>

class ExternalLoginWidgetWebEngine;

// The window of the external (Facebook) login. Created hidden; it shows
// itself only when the page needs the user, closes with accept() when the
// service's JSON result arrives (loggedIn), and emits rejected() when the
// user closes it first.
//
// Threads: main thread only.
class ExternalLoginDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ExternalLoginDialog(QWidget* parent = nullptr);

    void login(const QString& url);
    QJsonObject replyJson() const;
    ExternalLoginWidgetWebEngine* widget() const { return m_widget; }

Q_SIGNALS:
    void loggedIn(QJsonObject reply);

private:
    ExternalLoginWidgetWebEngine* m_widget = nullptr;
};
