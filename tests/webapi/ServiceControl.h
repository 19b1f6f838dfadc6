#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>

// The test control of the local service that the harness starts
// (VELLUMCAST_SERVICE_HOST, VELLUMCAST_CA_CERTS): what the service received,
// faults per endpoint, the announced update. Calls block in a local event
// loop until the service answered.
//
// Threads: main thread only.
class ServiceControl
{
public:
    ServiceControl();

    // False (with a reason) when the harness has not started the service.
    bool isAvailable(QString* reason) const;

    QJsonObject call(const QByteArray& method, const QString& path, const QJsonObject& body = {});
    // Every service request received since the last clear, oldest first.
    QJsonArray requests(const QString& endpoint = QString());
    void clearRequests() { call("DELETE", QStringLiteral("/__test/requests")); }
    void setFault(const QString& endpoint, const QJsonObject& fault)
    {
        call("PUT", QStringLiteral("/__test/faults/") + endpoint, fault);
    }
    void clearFaults() { call("DELETE", QStringLiteral("/__test/faults")); }

private:
    QNetworkAccessManager m_network;
    QString m_authority;
};
