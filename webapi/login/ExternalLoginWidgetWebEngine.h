#pragma once

#include <QJsonObject>
#include <QWidget>

class QWebEngineView;

// Hosts the service's external login page in an embedded web view and
// recognises the end of the flow: a finished main-frame load of the service
// itself (https, its exact host and port) whose MIME type is
// "application/json" carries the result. The view has a profile of its own
// that keeps nothing on disk: cookies, cache and storage of the login end
// with the window.
// Any other finished load means the user has to act (userActivityRequired);
// a failed load (network, TLS, HTTP error status, cancelled navigation) ends
// the flow with an empty result. At most one result is delivered.
//
// Threads: main thread only (a widget).
class ExternalLoginWidgetWebEngine : public QWidget
{
    Q_OBJECT
public:
    explicit ExternalLoginWidgetWebEngine(QWidget* parent = nullptr);

    void login(const QString& url);
    QJsonObject replyJson() const { return m_replyJson; }
    QWebEngineView* view() const { return m_view; }

    // Delivers a result once; later calls are ignored.
    void loggedIn(const QString& reply);
    void userActivityRequiredSignal();

Q_SIGNALS:
    void loggedIn(QJsonObject reply);
    void userActivityRequired();

private Q_SLOTS:
    void onLoadFinished(bool ok);

private:
    void onPageRead(const QVariant& result);

    bool m_done = false;
    QJsonObject m_replyJson;
    QWebEngineView* m_view = nullptr;
};
