// A reader of where the real program shows its named items, loaded into the
// program by Qt itself as a generic plugin (QT_QPA_GENERIC_PLUGINS=vcitemprobe
// with QT_PLUGIN_PATH naming this plugin's folder), so the executable under
// test is the one users run, unchanged.
//
// The end-to-end test asks it, through the local socket named by
// VC_ITEM_PROBE_SOCKET, where an item with a given objectName is, whether it
// is shown and what text it shows: what a person finds by looking at the
// window. It only reads: it calls nothing of the application and sends no
// events; every action of the test is X input.
//
// Protocol: the client sends one line "items"; the reply is one line of JSON,
// an array of every named item of every visible Qt Quick window:
//   {"name", "path" (named ancestors and the item, joined by "/"), "x", "y",
//    "width", "height" (the X server's pixels, root coordinates), "shown",
//    "text" (when the item has a text property)}
// Threads: main thread only.

#include <QGenericPlugin>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// Shown on screen: the item and every ancestor visible and not faded out.
bool shown(const QQuickItem* item)
{
    if (!item->isVisible() || !item->window() || !item->window()->isVisible())
        return false;
    for (const QQuickItem* at = item; at; at = at->parentItem()) {
        if (at->opacity() <= 0.0)
            return false;
    }
    return true;
}

void collect(QQuickItem* item, const QString& path, qreal ratio, QJsonArray* out)
{
    QString childPath = path;
    if (!item->objectName().isEmpty()) {
        childPath = path.isEmpty() ? item->objectName() : path + QLatin1Char('/') + item->objectName();
        const QPointF topLeft = item->mapToGlobal(QPointF(0, 0)) * ratio;
        QJsonObject entry{{QStringLiteral("name"), item->objectName()},
                          {QStringLiteral("path"), childPath},
                          {QStringLiteral("x"), topLeft.x()},
                          {QStringLiteral("y"), topLeft.y()},
                          {QStringLiteral("width"), item->width() * ratio},
                          {QStringLiteral("height"), item->height() * ratio},
                          {QStringLiteral("shown"), shown(item)}};
        const QVariant text = item->property("text");
        if (text.isValid())
            entry.insert(QStringLiteral("text"), text.toString());
        out->append(entry);
    }
    for (QQuickItem* child : item->childItems())
        collect(child, childPath, ratio, out);
}

QByteArray items()
{
    QJsonArray out;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (quick && quick->isVisible())
            collect(quick->contentItem(), QString(), quick->devicePixelRatio(), &out);
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact) + '\n';
}

class ItemProbe : public QObject
{
public:
    explicit ItemProbe(const QString& socketName)
    {
        QLocalServer::removeServer(socketName);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* client = m_server.nextPendingConnection()) {
                connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
                connect(client, &QLocalSocket::readyRead, client, [client] {
                    if (!client->canReadLine())
                        return;
                    if (client->readLine().trimmed() == "items")
                        client->write(items());
                    client->disconnectFromServer();
                });
            }
        });
        if (!m_server.listen(socketName))
            qWarning("ItemProbe: cannot listen on %s: %s", qPrintable(socketName), qPrintable(m_server.errorString()));
    }

private:
    QLocalServer m_server;
};

} // namespace

class ItemProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ItemProbe.json")
public:
    QObject* create(const QString& key, const QString&) override
    {
        const QString socketName = qEnvironmentVariable("VC_ITEM_PROBE_SOCKET");
        if (key.compare(QLatin1String("vcitemprobe"), Qt::CaseInsensitive) != 0 || socketName.isEmpty())
            return nullptr;
        return new ItemProbe(socketName);
    }
};

#include "ItemProbe.moc"
