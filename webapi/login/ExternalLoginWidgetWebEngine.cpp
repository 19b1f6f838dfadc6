#include "webapi/login/ExternalLoginWidgetWebEngine.h"

#include "common/LogCategories.h"
#include "webapi/login/ExternalLoginPage.h"
#include "webapi/ServiceHosts.h"

#include <QDebug>
#include <QGridLayout>
#include <QJsonDocument>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

ExternalLoginWidgetWebEngine::ExternalLoginWidgetWebEngine(QWidget* parent) : QWidget(parent)
{
    m_view = new QWebEngineView(this);
    // Off the record (a profile without a storage name): a login leaves no
    // session behind for the next person at this computer. Made after the
    // view, so that the view and its page go first when the widget ends: a
    // page must not outlive its profile.
    auto* profile = new QWebEngineProfile(this);
    m_view->setPage(new ExternalLoginPage(profile, m_view));
    if (parent)
        m_view->resize(parent->geometry().size());
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view, 0, 0);
    // Only the main frame reports loads here, which is all the flow looks at.
    connect(m_view, &QWebEngineView::loadFinished, this, &ExternalLoginWidgetWebEngine::onLoadFinished);
}

void ExternalLoginWidgetWebEngine::login(const QString& url) { m_view->load(QUrl::fromUserInput(url)); }

void ExternalLoginWidgetWebEngine::loggedIn(const QString& reply)
{
    if (m_done)
        return;
    m_done = true;
    m_replyJson = QJsonDocument::fromJson(reply.toUtf8()).object();
    Q_EMIT loggedIn(m_replyJson);
}

void ExternalLoginWidgetWebEngine::userActivityRequiredSignal() { Q_EMIT userActivityRequired(); }

void ExternalLoginWidgetWebEngine::onLoadFinished(bool ok)
{
    if (!ok) {
        qCDebug(logWebApi) << "ExternalLoginWidgetWebEngine: load failed" << m_view->url();
        loggedIn(QString());
        return;
    }
    // Address, MIME type and body are read together, after the load, in the
    // script world that the page's own scripts cannot touch.
    static const QString script = QStringLiteral(
        "[location.href, document.contentType, document.body ? document.body.innerText : '']");
    QPointer<ExternalLoginWidgetWebEngine> self(this);
    m_view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self](const QVariant& result) {
        if (self)
            self->onPageRead(result);
    });
}

void ExternalLoginWidgetWebEngine::onPageRead(const QVariant& result)
{
    const QVariantList values = result.toList();
    const QUrl address(values.value(0).toString());
    const QString mimeType = values.value(1).toString();
    if (ServiceHosts::isServiceAddress(address) && mimeType == QLatin1String("application/json")) {
        loggedIn(values.value(2).toString());
        return;
    }
    userActivityRequiredSignal();
}
