#pragma once

#include <QNetworkProxy>
#include <QObject>

// How the application reaches the network: the system's proxy configuration,
// no proxy, or a custom SOCKS5 or HTTP proxy. Exactly one mode is active; a
// mode is left only by choosing another one. Kept in the settings group
// "proxy", loaded at start-up and saved at quit. Main thread only.
class NetworkSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool useNoProxy READ useNoProxy WRITE setUseNoProxy NOTIFY useNoProxyChanged)
    Q_PROPERTY(bool useSystemProxy READ useSystemProxy WRITE setUseSystemProxy NOTIFY useSystemProxyChanged)
    Q_PROPERTY(bool useSocks5Proxy READ useSocks5Proxy WRITE setUseSocks5Proxy NOTIFY useSocks5ProxyChanged)
    Q_PROPERTY(bool useHttpProxy READ useHttpProxy WRITE setUseHttpProxy NOTIFY useHttpProxyChanged)
    Q_PROPERTY(QString proxyHost READ proxyHost WRITE setProxyHost NOTIFY proxyHostChanged)
    Q_PROPERTY(ushort proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(QString proxyUsername READ proxyUsername WRITE setProxyUsername NOTIFY proxyUsernameChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxyPasswordChanged)
public:
    explicit NetworkSettings(QObject* parent = nullptr);
    ~NetworkSettings() override;

    static NetworkSettings* instance();

    void load();
    void save() const;
    QNetworkProxy proxy() const;

    bool useNoProxy() const { return m_type == QNetworkProxy::NoProxy; }
    bool useSystemProxy() const { return m_type == QNetworkProxy::DefaultProxy; }
    bool useSocks5Proxy() const { return m_type == QNetworkProxy::Socks5Proxy; }
    bool useHttpProxy() const { return m_type == QNetworkProxy::HttpProxy; }
    QString proxyHost() const { return m_host; }
    ushort proxyPort() const { return m_port; }
    QString proxyUsername() const { return m_username; }
    QString proxyPassword() const { return m_password; }

    void setUseNoProxy(bool on) { setMode(QNetworkProxy::NoProxy, on); }
    void setUseSystemProxy(bool on) { setMode(QNetworkProxy::DefaultProxy, on); }
    void setUseSocks5Proxy(bool on) { setMode(QNetworkProxy::Socks5Proxy, on); }
    void setUseHttpProxy(bool on) { setMode(QNetworkProxy::HttpProxy, on); }
    void setProxyHost(const QString& host);
    void setProxyPort(ushort port);
    void setProxyUsername(const QString& username);
    void setProxyPassword(const QString& password);

    // Applies a proxy to Qt: the system configuration is switched on for the
    // default proxy type only; callers then set it on their access manager.
    static void applySystemConfiguration(const QNetworkProxy& proxy);

Q_SIGNALS:
    void useNoProxyChanged(bool);
    void useSystemProxyChanged(bool);
    void useSocks5ProxyChanged(bool);
    void useHttpProxyChanged(bool);
    void proxyHostChanged(QString);
    void proxyPortChanged(ushort);
    void proxyUsernameChanged(QString);
    void proxyPasswordChanged(QString);
    void proxyChanged(const QNetworkProxy& proxy);

private:
    void setMode(int type, bool on);
    void emitModeFlag(int type, bool value);
    bool isCustom() const { return m_type == QNetworkProxy::Socks5Proxy || m_type == QNetworkProxy::HttpProxy; }

    static NetworkSettings* s_instance;
    int m_type = QNetworkProxy::DefaultProxy;
    QString m_host;
    ushort m_port = 80;
    QString m_username;
    QString m_password;
};
