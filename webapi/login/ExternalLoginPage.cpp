#include "webapi/login/ExternalLoginPage.h"

#include "common/LogCategories.h"
#include "webapi/ServiceHosts.h"

#include <QDebug>
#include <QWebEngineCertificateError>

ExternalLoginPage::ExternalLoginPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool ExternalLoginPage::certificateError(const QWebEngineCertificateError& error)
{
    // Chromium verifies against its own store, which lacks the extra
    // authorities. Such a chain is checked again against the process's store
    // (which has them, host name included); only an authority error may be
    // overruled this way.
    const bool authorityError = error.error() == QWebEngineCertificateError::CertificateAuthorityInvalid;
    if (authorityError && !ServiceHosts::extraCaCertificates().isEmpty()
        && QSslCertificate::verify(error.certificateChain(), error.url().host()).isEmpty())
        return true;
    qCWarning(logWebApi) << "ExternalLoginPage::certificateError:" << error.url() << error.errorDescription();
    return false;
}
