#pragma once

// The test's side of ItemProbe.cpp: where the real program shows an item of
// a given objectName, whether it is shown, and its text.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPointF>
#include <QRectF>
#include <QRegularExpression>
#include <QString>

class ItemProbeClient
{
public:
    struct Item
    {
        bool found = false;
        bool shown = false;
        QString path;
        QString text;
        QRectF rect; // the X server's pixels
        QPointF centre() const { return rect.center(); }
    };

    explicit ItemProbeClient(QString socketName) : m_socketName(std::move(socketName)) {}

    QJsonArray items() const
    {
        QLocalSocket socket;
        socket.connectToServer(m_socketName);
        if (!socket.waitForConnected(2000))
            return {};
        socket.write("items\n");
        QByteArray reply;
        while (!reply.endsWith('\n') && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        return QJsonDocument::fromJson(reply).array();
    }

    // The item named `name` whose named ancestors include `within` (when
    // given); a shown one before a hidden one of the same name.
    Item find(const QString& name, const QString& within = QString()) const
    {
        Item result;
        for (const QJsonValue& value : items()) {
            const QJsonObject o = value.toObject();
            if (o.value(QStringLiteral("name")).toString() != name)
                continue;
            const QString path = o.value(QStringLiteral("path")).toString();
            if (!within.isEmpty() && !path.split(QLatin1Char('/')).contains(within))
                continue;
            if (result.found && (result.shown || !o.value(QStringLiteral("shown")).toBool()))
                continue;
            result.found = true;
            result.shown = o.value(QStringLiteral("shown")).toBool();
            result.path = path;
            result.text = o.value(QStringLiteral("text")).toString();
            result.rect = QRectF(o.value(QStringLiteral("x")).toDouble(), o.value(QStringLiteral("y")).toDouble(),
                                 o.value(QStringLiteral("width")).toDouble(), o.value(QStringLiteral("height")).toDouble());
        }
        return result;
    }

    bool isShown(const QString& name, const QString& within = QString()) const { return find(name, within).shown; }

    // The slide count the recording screen shows ("[ 3 slides ]"); 0 while
    // it shows none.
    int slidesShown() const
    {
        return QRegularExpression(QStringLiteral("(\\d+)")).match(find(QStringLiteral("recordingSlides")).text).captured(1).toInt();
    }

private:
    QString m_socketName;
};
