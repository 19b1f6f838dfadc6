#pragma once

#include <QWebEnginePage>

// The web page of the login window. It differs from a plain page only in
// trusting, besides the system's authorities, the extra CA certificates that
// the service client trusts (a local service with its own certificate);
// every other certificate error refuses the page, as the browser would.
//
// Threads: main thread only.
class ExternalLoginPage : public QWebEnginePage
{
    Q_OBJECT
public:
    ExternalLoginPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool certificateError(const QWebEngineCertificateError& error) override;
};
