#pragma once

// Small pieces the scene tests share: catching the addresses the scenes
// open, a microphone at a level the test chooses, a permission platform that
// can refuse.

#include "common/linux/X11PermissionPlatform.h"
#include "common/PermissionPlatform.h"
#include "recording/AudioCapture.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QQuickItem>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <memory>

// Receives every address the scenes open with Qt.openUrlExternally instead
// of the desktop's browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher()
    {
        for (const char* scheme : {"http", "https", "mailto", "skype", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlCatcher() override
    {
        for (const char* scheme : {"http", "https", "mailto", "skype", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

// The desktop's applications for address schemes, as the desktop's own
// tools read them (xdg-mime): a mimeapps.list and desktop files in folders
// of the test, put first in XDG_CONFIG_DIRS and XDG_DATA_DIRS for the
// processes the program starts. Each handler runs /bin/true.
class DesktopHandlers
{
public:
    DesktopHandlers()
    {
        QDir(m_folder.path()).mkpath(QStringLiteral("data/applications"));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_folder.path()) + ":/etc/xdg");
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_folder.path()) + "/data:/usr/local/share:/usr/share");
    }
    ~DesktopHandlers()
    {
        qunsetenv("XDG_CONFIG_DIRS");
        qunsetenv("XDG_DATA_DIRS");
    }

    // Writes the list anew: these schemes have an application, no other
    // (the desktop's tools also look through every desktop file there is).
    bool handle(const QStringList& schemes)
    {
        QDir applications(m_folder.path() + QStringLiteral("/data/applications"));
        if (!applications.removeRecursively() || !applications.mkpath(QStringLiteral(".")))
            return false;
        QByteArray list = "[Default Applications]\n";
        for (const QString& scheme : schemes) {
            const QByteArray desktop = "vellumcast-test-" + scheme.toLatin1() + ".desktop";
            QFile file(m_folder.path() + QStringLiteral("/data/applications/") + QString::fromLatin1(desktop));
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write("[Desktop Entry]\nType=Application\nName=Test handler\nExec=/bin/true %u\nMimeType=x-scheme-handler/"
                       + scheme.toLatin1() + ";\n");
            list += "x-scheme-handler/" + scheme.toLatin1() + "=" + desktop + "\n";
        }
        QFile file(m_folder.path() + QStringLiteral("/mimeapps.list"));
        return file.open(QIODevice::WriteOnly) && file.write(list) == list.size();
    }

private:
    QTemporaryDir m_folder;
};

// The links a text item holds, found by asking it for the link under every
// few pixels of its area: what a click anywhere on it could open.
inline QSet<QString> linksIn(QQuickItem* text)
{
    QSet<QString> links;
    for (qreal y = 1; y < text->height(); y += 3) {
        for (qreal x = 1; x < text->width(); x += 3) {
            QString link;
            QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x), Q_ARG(qreal, y));
            if (!link.isEmpty())
                links.insert(link);
        }
    }
    return links;
}

// A microphone whose level the test sets. The harness's PulseAudio delivers
// a steady tone, whose level cannot be put at an exact number of decibels;
// the meter's rule is about exact levels, so this stands in for it.
class LevelAudioCapture : public AudioCapture
{
    Q_OBJECT
public:
    using AudioCapture::AudioCapture;

    bool start(Presentation*) override { return true; }
    void stop() override { Q_EMIT stopped(); }
    bool isActive() const override { return false; }
    qreal audioLevel() const override { return m_level; }

    void setLevel(qreal level)
    {
        m_level = level;
        Q_EMIT audioLevelChanged(level);
    }

private:
    qreal m_level = -30.0;
};

// The X11 platform as the program has it (no settings that grant input
// observation), except for its answer on the input extension: every X server
// that runs here offers XInput 2.2, and one without it cannot be made on
// demand, so that one answer is the test's.
class X11WithoutInputExtension : public X11PermissionPlatform
{
public:
    explicit X11WithoutInputExtension(std::shared_ptr<std::atomic<bool>> trusted) : m_trusted(std::move(trusted)) {}

    bool isTrusted(bool) override { return *m_trusted; }

private:
    std::shared_ptr<std::atomic<bool>> m_trusted;
};

// A platform with settings that grant input observation; it refuses until
// the test grants it.
class SwitchablePermissions : public PermissionPlatform
{
public:
    explicit SwitchablePermissions(std::shared_ptr<std::atomic<bool>> trusted) : m_trusted(std::move(trusted)) {}

    bool isTrusted(bool) override { return *m_trusted; }
    bool isSecureInputEnabled() override { return secureInput; }
    bool isScreenRecordingEnabled() override { return screenRecording; }
    void promptScreenRecording() override {}
    QString settingsPath() const override { return QStringLiteral("file:///usr/share/applications"); }
    bool isOld() const override { return old; }

    // The other answers, for pictures of the banners they raise. The
    // helper asks about screen recording from its worker thread.
    bool secureInput = false;
    std::atomic<bool> screenRecording {true};
    bool old = false;

private:
    std::shared_ptr<std::atomic<bool>> m_trusted;
};
