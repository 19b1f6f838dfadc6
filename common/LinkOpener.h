#pragma once

#include <QObject>
#include <QUrl>

// Opens the addresses of the scenes' links with the desktop's application
// for them. The desktop's opener (xdg-open) starts whatever the address, so
// its success says nothing about an application behind it: for addresses
// other than web pages and files, the desktop is asked first which
// application handles the scheme (xdg-mime). Without one, the address goes
// to the clipboard and notOpened() says so, for the person to paste it where
// it helps. When the desktop cannot be asked (no xdg-mime), the opener's own
// answer decides.
//
// Threads: main thread. The question runs as a process and is answered
// later; nothing waits for it.
class LinkOpener : public QObject
{
    Q_OBJECT
public:
    static constexpr int kQueryTimeoutMs = 5000;

    explicit LinkOpener(QObject* parent = nullptr);

    void open(const QUrl& url);
    // Addresses that a browser or file manager opens need no question.
    static bool needsHandlerQuery(const QUrl& url);

Q_SIGNALS:
    // The address was not opened and is on the clipboard now.
    void notOpened(const QString& url);

private:
    void openWithDesktop(const QUrl& url);
    void refuse(const QUrl& url);
};
