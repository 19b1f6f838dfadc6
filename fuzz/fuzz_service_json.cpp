// Feeds arbitrary bytes, as the body of a service answer, to the client's
// JSON reading and to what it takes from the answers: the signed store
// request of a signing answer, the version of an update answer and the
// redacted copy that goes into the log.
//
// Checks: nothing crashes or hangs; a shown version is short and printable;
// the logged copy of an answer holds none of its top-level secrets.

#include "common/Redaction.h"
#include "upload/S3Upload.h"
#include "webapi/WebApi.h"
#include "webapi/WebApiRequest.h"


#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool isSecretName(const QString& name)
{
    // Exactly these, in any case: "token\n" is no secret's name.
    static const QStringList secrets = {QStringLiteral("user_token"), QStringLiteral("user_password"),
                                        QStringLiteral("password"), QStringLiteral("token"),
                                        QStringLiteral("access_token")};
    return secrets.contains(name, Qt::CaseInsensitive);
}

} // namespace

// Qt's warnings about a document's unknown encodings and the like would
// flood the log at every input; they say nothing about a fault.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    const QJsonObject reply = WebApiRequest::parseBody(body).object();

    S3Upload::signedUrl(reply, true).toString();
    S3Upload::signedUrl(reply, false).toString();
    S3Upload::authorization(reply);
    reply.value(QStringLiteral("presigned_upload_fields")).toObject().toVariantMap();
    reply.value(QStringLiteral("presentation_id")).toVariant().toString();

    const QString version = WebApi::displayableVersion(reply.value(QStringLiteral("version")).toString());
    if (version.size() > 40 || version.contains(QLatin1Char('\n')) || version != version.trimmed())
        std::abort();

    // The log line of the answer: with the secret members' values replaced
    // by hand, a text the redaction leaves alone is what it must produce.
    QJsonObject expected = reply;
    bool secrets = false;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (isSecretName(it.key()) && it.value().isString()) {
            it.value() = QStringLiteral("REDACTED");
            secrets = true;
        }
    }
    const QString logged = Redaction::text(compact(reply));
    if (secrets && Redaction::text(compact(expected)) == compact(expected) && logged != compact(expected)) {
        fprintf(stderr, "logged:   %s\nexpected: %s\n", qPrintable(logged), qPrintable(compact(expected)));
        std::abort();
    }
    return 0;
}
