#pragma once

#include <QObject>
#include <QPointer>

class QWindow;

// Whether a shown window can be seen: it is exposed and not minimised. A
// window manager unmaps a minimised window, and Qt reports that as the
// window no longer being exposed, also where it tells no window state.
// Changes are reported once the window has been exposed for the first time,
// so that its start (created, then shown) is no change, and only while the
// window is shown: closing it is the program's end, not a change to follow.
//
// Threads: main thread only.
class WindowExposure : public QObject
{
    Q_OBJECT
public:
    explicit WindowExposure(QWindow* window, QObject* parent = nullptr);

    bool isExposed() const { return m_exposed; }

    bool eventFilter(QObject* object, QEvent* event) override;

Q_SIGNALS:
    void exposedChanged(bool exposed);

private:
    void update();

    QPointer<QWindow> m_window;
    bool m_exposed = true;
    bool m_seenExposed = false;
};
