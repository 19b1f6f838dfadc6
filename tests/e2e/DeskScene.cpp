// A screen that changes without being a new slide, for the Wayland talk test:
// a slide with a text cursor blinking at the end of its last line and a small
// clock in its corner that shows the seconds. Shown full screen on the output
// the test picks (swaymsg), as a native Wayland client.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTime>
#include <QTimer>

class DeskScene : public QRasterWindow
{
public:
    DeskScene()
    {
        auto* blink = new QTimer(this);
        // The usual caret rate of desktops.
        blink->setInterval(530);
        connect(blink, &QTimer::timeout, this, [this] {
            m_caretShown = !m_caretShown;
            update();
        });
        blink->start();
        auto* clock = new QTimer(this);
        clock->setInterval(1000);
        connect(clock, &QTimer::timeout, this, [this] { update(); });
        clock->start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), height()), QColor("#fdfdfd"));
        painter.setPen(QColor("#15181D"));
        QFont title = QGuiApplication::font();
        title.setPixelSize(48);
        painter.setFont(title);
        painter.drawText(QPoint(80, 140), QStringLiteral("What the speaker types"));
        QFont body = QGuiApplication::font();
        body.setPixelSize(28);
        painter.setFont(body);
        const QString line = QStringLiteral("A line of text, and the caret after it");
        painter.drawText(QPoint(80, 240), line);
        if (m_caretShown) {
            const int x = 80 + painter.fontMetrics().horizontalAdvance(line) + 4;
            painter.fillRect(QRect(x, 212, 2, 34), QColor("#15181D"));
        }
        // A panel clock: small, in the corner, changing every second.
        QFont small = QGuiApplication::font();
        small.setPixelSize(13);
        painter.setFont(small);
        painter.drawText(QPoint(width() - 80, 20), QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
    }

private:
    bool m_caretShown = true;
};

int main(int argc, char** argv)
{
    QGuiApplication::setDesktopFileName(QStringLiteral("vc-deskscene"));
    QGuiApplication app(argc, argv);
    DeskScene scene;
    scene.resize(800, 600);
    scene.show();
    return app.exec();
}
