/*
 * Keeps the proxy mode and the custom-proxy fields, loads and saves them in the settings group,
 * and emits proxyChanged when the proxy in effect changes. load() and save() make the settings
 * file owner-only first, since it holds the password. Mode switches go through setMode, and field
 * setters announce a new proxy only while a custom mode is active.
 */
#include "webapi/NetworkSettings.h"

#include "common/FileSync.h"
#include "common/PropertyUpdate.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QSettings>

#include <fcntl.h>
#include <unistd.h>

// Set by the most recent constructor and cleared only by that same object's destructor.
NetworkSettings* NetworkSettings::s_instance = nullptr;

namespace {

// The settings file holds the proxy password: readable by its owner only.
// Made so before anything is written to it; every later save replaces the
// file with one of the same permissions.
void keepSettingsFilePrivate()
{
    const QString path = QSettings().fileName();
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    // Creating the file with mode 0600 means it never exists with wider rights before the first
    // write; an existing file keeps its mode until the next line.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // This also narrows a file that was created earlier with wider rights.
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        qWarning() << "NetworkSettings: cannot make the settings file private:" << path;
}

} // namespace

NetworkSettings::NetworkSettings(QObject* parent) : QObject(parent) { s_instance = this; }

NetworkSettings::~NetworkSettings()
{
    if (s_instance == this)
        s_instance = nullptr;
}

NetworkSettings* NetworkSettings::instance() { return s_instance; }

void NetworkSettings::load()
{
    keepSettingsFilePrivate();
    QSettings settings;
    settings.beginGroup(QStringLiteral("proxy"));
    // On a first run type 0 applies, which is QNetworkProxy::DefaultProxy (the system
    // configuration), matching the member's default.
    m_type = settings.value(QStringLiteral("type"), 0).toInt();
    m_host = settings.value(QStringLiteral("host"), QString()).toString();
    m_port = ushort(settings.value(QStringLiteral("port"), 80).toUInt());
    m_username = settings.value(QStringLiteral("username"), QString()).toString();
    m_password = settings.value(QStringLiteral("password"), QString()).toString();
}

void NetworkSettings::save() const
{
    keepSettingsFilePrivate();
    QSettings settings;
    settings.beginGroup(QStringLiteral("proxy"));
    settings.setValue(QStringLiteral("type"), m_type);
    settings.setValue(QStringLiteral("host"), m_host);
    settings.setValue(QStringLiteral("port"), m_port);
    settings.setValue(QStringLiteral("username"), m_username);
    settings.setValue(QStringLiteral("password"), m_password);
    settings.endGroup();
    QString error;
    // A failed sync is only logged, and save() gives its caller no result.
    if (!FileSync::syncSettings(settings, &error))
        qWarning() << "NetworkSettings:" << error;
}

QNetworkProxy NetworkSettings::proxy() const
{
    if (isCustom())
        return QNetworkProxy(QNetworkProxy::ProxyType(m_type), m_host, m_port, m_username, m_password);
    if (m_type == QNetworkProxy::NoProxy)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    // Any other stored type, unknown ones included, falls back to the system configuration.
    return QNetworkProxy(QNetworkProxy::DefaultProxy);
}

void NetworkSettings::applySystemConfiguration(const QNetworkProxy& proxy)
{
    QNetworkProxyFactory::setUseSystemConfiguration(proxy.type() == QNetworkProxy::DefaultProxy);
}

void NetworkSettings::emitModeFlag(int type, bool value)
{
    switch (type) {
    case QNetworkProxy::NoProxy: Q_EMIT useNoProxyChanged(value); break;
    case QNetworkProxy::DefaultProxy: Q_EMIT useSystemProxyChanged(value); break;
    case QNetworkProxy::Socks5Proxy: Q_EMIT useSocks5ProxyChanged(value); break;
    case QNetworkProxy::HttpProxy: Q_EMIT useHttpProxyChanged(value); break;
    default: break; // a stored type of no known mode has no flag
    }
}

void NetworkSettings::setMode(int type, bool on)
{
    // Turning a flag off, or choosing the mode already active, changes nothing: a mode ends only
    // when another one is chosen.
    if (!on || m_type == type)
        return;
    const int old = m_type;
    m_type = type;
    // Example: switching from HTTP to none emits useHttpProxyChanged(false), then
    // useNoProxyChanged(true), then proxyChanged with a NoProxy proxy.
    emitModeFlag(old, false);
    emitModeFlag(type, true);
    Q_EMIT proxyChanged(proxy());
}

// Field changes reach the network only while a custom proxy is in use.
void NetworkSettings::setProxyHost(const QString& host)
{
    // proxyChanged follows only when updateProperty reports true and a custom mode is active; in
    // other modes the host is stored for later.
    if (updateProperty<NetworkSettings, QString>(this, m_host, host, &NetworkSettings::proxyHostChanged) && isCustom())
        Q_EMIT proxyChanged(proxy());
}

void NetworkSettings::setProxyPort(ushort port)
{
    if (updateProperty<NetworkSettings, ushort>(this, m_port, port, &NetworkSettings::proxyPortChanged) && isCustom())
        Q_EMIT proxyChanged(proxy());
}

void NetworkSettings::setProxyUsername(const QString& username)
{
    if (updateProperty<NetworkSettings, QString>(this, m_username, username, &NetworkSettings::proxyUsernameChanged) && isCustom())
        Q_EMIT proxyChanged(proxy());
}

void NetworkSettings::setProxyPassword(const QString& password)
{
    if (updateProperty<NetworkSettings, QString>(this, m_password, password, &NetworkSettings::proxyPasswordChanged) && isCustom())
        Q_EMIT proxyChanged(proxy());
}
