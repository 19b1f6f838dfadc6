/*
 * Tests NetworkSettings against a QSettings store that is redirected into a temporary directory
 * and cleared before each test function, so every case starts from defaults. The cases check the
 * defaults when there is no proxy group. They check that the four mode flags act as a single
 * choice, where only switching to another mode changes anything, and the order of the flag signals
 * and proxyChanged. They check that host, port and credentials reach the emitted proxy only in the
 * SOCKS5 and HTTP modes, that save and load round-trip, and that the settings file stays readable
 * and writable by its owner alone.
 */
#include "webapi/NetworkSettings.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestNetworkSettings : public QObject
{
    Q_OBJECT

private:
    // Holds the settings file for the whole run; the directory and everything in it are removed
    // when the test object is destroyed.
    QTemporaryDir m_config;

    // The mode and proxy signals in the order they were emitted.
    static QStringList emitted(NetworkSettings& settings, const std::function<void()>& action)
    {
        QStringList names;
        // Context object for the connections below: it is destroyed on return, which removes them,
        // so no later emission appends to a names list that no longer exists.
        QObject scope;
        // Makes a slot that records a flag signal as its name with its value, e.g.
        // useHttpProxyChanged(false), the form the data rows compare against.
        const auto flag = [&names](const char* name) {
            return [&names, name](bool value) { names.append(QStringLiteral("%1(%2)").arg(QLatin1String(name), value ? QStringLiteral("true") : QStringLiteral("false"))); };
        };
        QObject::connect(&settings, &NetworkSettings::useNoProxyChanged, &scope, flag("useNoProxyChanged"));
        QObject::connect(&settings, &NetworkSettings::useSystemProxyChanged, &scope, flag("useSystemProxyChanged"));
        QObject::connect(&settings, &NetworkSettings::useSocks5ProxyChanged, &scope, flag("useSocks5ProxyChanged"));
        QObject::connect(&settings, &NetworkSettings::useHttpProxyChanged, &scope, flag("useHttpProxyChanged"));
        // The proxy argument is left out here: only the order of emissions is recorded.
        QObject::connect(&settings, &NetworkSettings::proxyChanged, &scope, [&names] { names.append(QStringLiteral("proxyChanged")); });
        action();
        return names;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy can store the QNetworkProxy argument of proxyChanged, and
        // value<QNetworkProxy>() can read it back, only once the type is registered.
        qRegisterMetaType<QNetworkProxy>();
        // Set before any QSettings is made, so every default-constructed QSettings in the process
        // resolves to a file under the temporary directory, not the user's real settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        QCoreApplication::setOrganizationName(QStringLiteral("VellumcastTest"));
        QCoreApplication::setApplicationName(QStringLiteral("NetworkSettingsTest"));
    }

    // Runs before each test function and each data row, so no case sees what an earlier one saved.
    void init() { QSettings().clear(); }

    void loadsDefaultsWithoutAProxyGroup()
    {
        NetworkSettings settings;
        // Constructing the object makes it the one instance() returns.
        QCOMPARE(NetworkSettings::instance(), &settings);
        settings.load();
        QVERIFY(settings.useSystemProxy());
        QVERIFY(!settings.useNoProxy() && !settings.useSocks5Proxy() && !settings.useHttpProxy());
        QCOMPARE(settings.proxyHost(), QString());
        // The stored port defaults to 80, yet the system mode's proxy carries no host and port 0:
        // the fields count only in the custom modes.
        QCOMPARE(settings.proxyPort(), ushort(80));
        QCOMPARE(settings.proxy().type(), QNetworkProxy::DefaultProxy);
        QCOMPARE(settings.proxy().port(), quint16(0));
    }

    void writingFalseChangesNothing()
    {
        NetworkSettings settings;
        // proxyChanged fires on any effective change of mode, so a count of zero shows that all
        // three writes were ignored.
        QSignalSpy any(&settings, &NetworkSettings::proxyChanged);
        QSignalSpy noProxy(&settings, &NetworkSettings::useNoProxyChanged);
        settings.setUseNoProxy(false);
        settings.setUseSystemProxy(false); // the active mode cannot be switched off
        settings.setUseSystemProxy(true);  // already active
        QVERIFY(settings.useSystemProxy());
        QCOMPARE(any.count(), 0);
        QCOMPARE(noProxy.count(), 0);
    }

    void modeSwitching_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("signals");
        QTest::addColumn<int>("proxyType");
        QTest::newRow("http to socks5") << "useHttpProxy" << "useSocks5Proxy"
                                        << QStringList{"useHttpProxyChanged(false)", "useSocks5ProxyChanged(true)", "proxyChanged"}
                                        << int(QNetworkProxy::Socks5Proxy);
        QTest::newRow("system to none") << "useSystemProxy" << "useNoProxy"
                                        << QStringList{"useSystemProxyChanged(false)", "useNoProxyChanged(true)", "proxyChanged"}
                                        << int(QNetworkProxy::NoProxy);
        QTest::newRow("none to system") << "useNoProxy" << "useSystemProxy"
                                        << QStringList{"useNoProxyChanged(false)", "useSystemProxyChanged(true)", "proxyChanged"}
                                        << int(QNetworkProxy::DefaultProxy);
    }

    void modeSwitching()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, signals);
        QFETCH(int, proxyType);
        NetworkSettings settings;
        settings.setProxyHost(QStringLiteral("proxy.example"));
        settings.setProxyPort(3128);
        settings.setProxyUsername(QStringLiteral("ann"));
        settings.setProxyPassword(QStringLiteral("secret"));
        // setProperty returns true only for a declared property, so a misspelt row name fails here
        // instead of silently adding a dynamic property.
        QVERIFY(settings.setProperty(from.toLatin1(), true));

        // Made after the switch to the starting mode, so only the signals of the switch under test
        // are counted.
        QSignalSpy proxySpy(&settings, &NetworkSettings::proxyChanged);
        // The old flag goes false before the new one goes true, then one proxyChanged.
        QCOMPARE(emitted(settings, [&] { settings.setProperty(to.toLatin1(), true); }), signals);
        QCOMPARE(proxySpy.count(), 1);
        // The first emission's first argument: the proxy that was sent.
        const QNetworkProxy proxy = proxySpy.first().first().value<QNetworkProxy>();
        QCOMPARE(int(proxy.type()), proxyType);
        // Only the SOCKS5 and HTTP rows expect the host, port and credentials set above; the
        // system and no-proxy modes carry none of them.
        const bool custom = proxyType == QNetworkProxy::Socks5Proxy || proxyType == QNetworkProxy::HttpProxy;
        QCOMPARE(proxy.hostName(), custom ? QStringLiteral("proxy.example") : QString());
        QCOMPARE(proxy.port(), quint16(custom ? 3128 : 0));
        QCOMPARE(proxy.user(), custom ? QStringLiteral("ann") : QString());
        QCOMPARE(proxy.password(), custom ? QStringLiteral("secret") : QString());
        // Both ends are checked: the new mode is on and the old one went off, so only one mode is
        // set.
        QVERIFY(settings.property(to.toLatin1()).toBool());
        QVERIFY(!settings.property(from.toLatin1()).toBool());
    }

    void fieldChangesReachTheNetworkOnlyInCustomModes()
    {
        NetworkSettings settings;
        QSignalSpy host(&settings, &NetworkSettings::proxyHostChanged);
        QSignalSpy proxy(&settings, &NetworkSettings::proxyChanged);
        settings.setProxyHost(QStringLiteral("10.1.2.3"));
        settings.setProxyHost(QStringLiteral("10.1.2.3")); // unchanged: nothing
        QCOMPARE(host.count(), 1);
        // In the default system mode a host change updates the field but emits no proxy.
        QCOMPARE(proxy.count(), 0);

        // Entering HTTP mode emits a proxy built from the host that was stored earlier.
        settings.setUseHttpProxy(true);
        QCOMPARE(proxy.count(), 1);
        QCOMPARE(proxy.last().first().value<QNetworkProxy>().hostName(), QStringLiteral("10.1.2.3"));
        // Inside a custom mode, each field change emits a fresh proxy.
        settings.setProxyPort(8080);
        QCOMPARE(proxy.count(), 2);
        QCOMPARE(proxy.last().first().value<QNetworkProxy>().port(), quint16(8080));

        settings.setUseNoProxy(true);
        // Counted after the switch to no proxy, whose own signal is allowed; only the password
        // change must add none.
        const int before = proxy.count();
        settings.setProxyPassword(QStringLiteral("changed"));
        QCOMPARE(proxy.count(), before);
    }

    void saveAndLoadSurviveARestart()
    {
        {
            NetworkSettings settings;
            settings.setUseSocks5Proxy(true);
            settings.setProxyHost(QStringLiteral("socks.example"));
            settings.setProxyPort(1080);
            settings.setProxyUsername(QStringLiteral("u"));
            settings.setProxyPassword(QStringLiteral("p"));
            settings.save();
        }
        QSettings raw;
        // Read straight from the store: the mode and port are written under the proxy group as
        // plain numbers.
        QCOMPARE(raw.value(QStringLiteral("proxy/type")).toInt(), 1);
        QCOMPARE(raw.value(QStringLiteral("proxy/port")).toInt(), 1080);

        NetworkSettings restarted;
        QSignalSpy any(&restarted, &NetworkSettings::proxyChanged);
        restarted.load();
        QCOMPARE(any.count(), 0); // loading is silent
        // The mode, the fields and the built proxy all come back, the user included.
        QVERIFY(restarted.useSocks5Proxy());
        QCOMPARE(restarted.proxyHost(), QStringLiteral("socks.example"));
        QCOMPARE(restarted.proxyPort(), ushort(1080));
        QCOMPARE(restarted.proxy().type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(restarted.proxy().user(), QStringLiteral("u"));
    }

    void theFileWithThePasswordIsTheOwnersAlone_data()
    {
        QTest::addColumn<bool>("existedBefore");
        QTest::newRow("a new settings file") << false;
        QTest::newRow("a settings file others could read") << true;
    }

    void theFileWithThePasswordIsTheOwnersAlone()
    {
        QFETCH(bool, existedBefore);
        const QString path = QSettings().fileName();
        // Removed so that the first row starts with no file at all.
        QFile::remove(path);
        if (existedBefore) {
            QSettings().setValue(QStringLiteral("recording/interval"), 5); // another part of the program saves first
            QSettings().sync();
            // Group- and world-readable: the state that loading must correct.
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                    | QFileDevice::ReadOther));
        }
        // The current user owns the file, so Qt reports the user bits alongside the owner bits.
        const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
            | QFileDevice::WriteUser;
        NetworkSettings settings;
        settings.load();
        // Loading alone already narrows the file's permissions, before any password is in it.
        QCOMPARE(QFile::permissions(path), ownerOnly);
        settings.setUseHttpProxy(true);
        settings.setProxyPassword(QStringLiteral("secret"));
        settings.save();
        // Flushes pending writes so the permissions are read from the file as written.
        QSettings().sync();
        QCOMPARE(QFile::permissions(path), ownerOnly);
        // Later saves, of any part of the program, replace the file: it stays private.
        QSettings().setValue(QStringLiteral("recording/interval"), 6);
        QSettings().sync();
        // A save that follows another writer's sync must still leave the file private.
        settings.save();
        QCOMPARE(QFile::permissions(path), ownerOnly);
        // The password survives both rewrites.
        QCOMPARE(QSettings().value(QStringLiteral("proxy/password")).toString(), QStringLiteral("secret"));
    }
};

QTEST_GUILESS_MAIN(TestNetworkSettings)
#include "tst_networksettings.moc"
