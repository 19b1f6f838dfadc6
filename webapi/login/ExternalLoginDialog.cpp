/*
 * Places the web login widget, without margins, in a dialog and relays its events: a login result
 * is re-emitted as the dialog's loggedIn and then accepts the dialog, and a request for user
 * activity shows it.
 */
#include "webapi/login/ExternalLoginDialog.h"

#include "webapi/login/ExternalLoginWidgetWebEngine.h"

#include <QGridLayout>

ExternalLoginDialog::ExternalLoginDialog(QWidget* parent) : QDialog(parent)
{
    m_widget = new ExternalLoginWidgetWebEngine(this);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_widget, 0, 0, 1, 1);
    resize(1000, 640);
    setWindowTitle(tr("Vellumcast Login"));
    // Connected before accept(), so receivers of loggedIn get the result before the dialog closes.
    connect(m_widget, qOverload<QJsonObject>(&ExternalLoginWidgetWebEngine::loggedIn), this,
            &ExternalLoginDialog::loggedIn);
    connect(m_widget, qOverload<QJsonObject>(&ExternalLoginWidgetWebEngine::loggedIn), this, &QDialog::accept);
    connect(m_widget, &ExternalLoginWidgetWebEngine::userActivityRequired, this, &QDialog::show);
}

void ExternalLoginDialog::login(const QString& url) { m_widget->login(url); }

QJsonObject ExternalLoginDialog::replyJson() const { return m_widget->replyJson(); }
