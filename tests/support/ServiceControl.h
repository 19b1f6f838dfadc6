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
    // The test control of one instance at this authority (several instances
    // behind one address each keep their own records).
    explicit ServiceControl(const QString& authority);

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
    // The replies a "stall" fault holds whose clients have not given up yet.
    int stalledReplies() { return call("GET", QStringLiteral("/__test/faults")).value(QStringLiteral("stalled")).toInt(); }
    // Clears the faults once the client has given up every reply the service
    // holds; false when it has not within timeoutMs (the faults are cleared
    // all the same). For a test that stops what the service holds: a stop
    // must let go of its requests (a request left on its connection holds
    // that connection, and Qt sends it again when the service closes it), and
    // releasing them first would hide one that was not let go.
    bool clearFaultsOnceLetGo(int timeoutMs = 10000);

private:
    QNetworkAccessManager m_network;
    QString m_authority;
};
