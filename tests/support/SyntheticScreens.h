#pragma once

// Pictures of what a speaker's monitors show, drawn with QPainter, for the
// slide change detector's tests and benchmark: slides with a title and
// bullet lines, a desktop panel with a clock, a mouse pointer, a text cursor,
// and "video" (noise tiles, or a moving crop of a large random pattern).
// Header-only; any thread.

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QRandomGenerator>
#include <QString>

namespace SyntheticScreens {

constexpr int kPanelHeightPx = 28;

inline QFont font(int pixelSize, bool bold = false)
{
    QFont f(QStringLiteral("Open Sans"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// Slide `number` of a talk as it fills a monitor: every slide has its own
// title and bullet texts on the same light template; `bullets` lines are
// shown (a build step adds one). Sizes scale with the monitor's height.
inline void drawSlide(QPainter& painter, QSize size, int number, int bullets)
{
    const double scale = size.height() / 1080.0;
    painter.fillRect(QRect(QPoint(0, 0), size), QColor(0xf4, 0xf1, 0xea));
    painter.fillRect(QRectF(0, 0, size.width(), 150 * scale), QColor(0x1f, 0x3a, 0x5f));
    painter.setPen(Qt::white);
    painter.setFont(font(int(56 * scale), true));
    painter.drawText(QRectF(80 * scale, 40 * scale, size.width(), 90 * scale), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Part %1: measuring what matters").arg(number));
    painter.setPen(QColor(0x22, 0x22, 0x22));
    painter.setFont(font(int(34 * scale)));
    static const char* const kTexts[] = {
        "Samples were taken every %1 minutes",   "Results are reproducible across %1 runs",
        "Error bars show %1 standard deviations", "The effect grows with load (n = %1)",
        "%1 outliers were kept in the analysis",  "Next: what changes at %1 users",
    };
    for (int line = 0; line < bullets; ++line) {
        const QString text = QString::fromLatin1(kTexts[(number + line) % 6]).arg(number * 7 + line);
        painter.drawText(QPointF(120 * scale, (260 + line * 90) * scale), QStringLiteral("\u2022  ") + text);
    }
    // A chart on the right, different on every slide.
    const QRectF chart(size.width() * 0.62, 260 * scale, size.width() * 0.3, 500 * scale);
    painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 2));
    painter.drawRect(chart);
    QRandomGenerator random {quint32(number)};
    for (int bar = 0; bar < 6; ++bar) {
        const double h = chart.height() * (0.2 + 0.7 * random.generateDouble());
        painter.fillRect(QRectF(chart.left() + 20 * scale + bar * chart.width() / 6.5, chart.bottom() - h,
                                chart.width() / 9, h),
                         QColor::fromHsv((number * 40 + bar * 25) % 360, 160, 200));
    }
}

inline QImage slide(QSize size, int number, int bullets = 4)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    drawSlide(painter, size, number, bullets);
    return image;
}

// A desktop panel along the top with a clock text at its right end, as
// "14:03:27" or "14:03".
inline void drawPanel(QPainter& painter, QSize size, const QString& clock)
{
    painter.fillRect(QRect(0, 0, size.width(), kPanelHeightPx), QColor(0x30, 0x30, 0x30));
    painter.setPen(QColor(0xee, 0xee, 0xee));
    painter.setFont(font(14));
    painter.drawText(QRect(size.width() - 140, 0, 120, kPanelHeightPx), Qt::AlignRight | Qt::AlignVCenter, clock);
    painter.drawText(QRect(12, 0, 200, kPanelHeightPx), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Activities"));
}

// "hh:mm:ss" (or "hh:mm") of a number of seconds since midnight.
inline QString clockText(int seconds, bool withSeconds)
{
    const QString hhmm = QStringLiteral("%1:%2")
                             .arg(seconds / 3600 % 24, 2, 10, QLatin1Char('0'))
                             .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
    return withSeconds ? hhmm + QStringLiteral(":%1").arg(seconds % 60, 2, 10, QLatin1Char('0')) : hhmm;
}

// The usual arrow pointer, 12x19 px, black with a white border, tip at `tip`.
inline void drawPointer(QPainter& painter, QPoint tip)
{
    static const QPolygon kArrow({QPoint(0, 0), QPoint(0, 16), QPoint(4, 12), QPoint(7, 18), QPoint(9, 17),
                                  QPoint(6, 11), QPoint(11, 11)});
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(tip);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::black);
    painter.drawPolygon(kArrow);
    painter.restore();
}

// A text cursor of a text field, 2 px wide.
inline void drawTextCursor(QPainter& painter, QPoint top, int heightPx = 22)
{
    painter.fillRect(QRect(top, QSize(2, heightPx)), Qt::black);
}

// Random colours in 4x4 px cells: a video frame with detail everywhere.
inline QImage noise(QSize size, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); y += 4) {
        for (int x = 0; x < size.width(); x += 4) {
            const QRgb colour = 0xff000000u | (random.generate() & 0xffffffu);
            for (int dy = 0; dy < 4 && y + dy < size.height(); ++dy) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y + dy));
                for (int dx = 0; dx < 4 && x + dx < size.width(); ++dx)
                    line[x + dx] = colour;
            }
        }
    }
    return image;
}

// A moving picture: a crop of a large smooth random pattern that travels a
// few pixels per frame, like a camera pan.
class PanningVideo
{
public:
    explicit PanningVideo(QSize size) : m_size(size), m_pattern(size * 2, QImage::Format_RGB32)
    {
        QPainter painter(&m_pattern);
        QRandomGenerator random(7);
        painter.fillRect(m_pattern.rect(), QColor(40, 60, 80));
        painter.setRenderHint(QPainter::Antialiasing);
        for (int shape = 0; shape < 400; ++shape) {
            const QColor colour = QColor::fromHsv(random.bounded(360), 120 + random.bounded(120), 80 + random.bounded(170));
            const int w = 40 + random.bounded(size.width() / 4);
            painter.setBrush(colour);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QRect(random.bounded(m_pattern.width()), random.bounded(m_pattern.height()), w, w * 2 / 3));
        }
    }

    QImage frame(int index) const
    {
        const int x = (index * 7) % m_size.width();
        const int y = (index * 3) % m_size.height();
        return m_pattern.copy(QRect(QPoint(x, y), m_size));
    }

private:
    QSize m_size;
    QImage m_pattern;
};

} // namespace SyntheticScreens
