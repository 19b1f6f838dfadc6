#pragma once

// A picture as a photograph shows it, for the PNG tests and benchmarks: soft
// shapes with a little sensor noise. Header-only.

#include <QImage>
#include <QRandomGenerator>
#include <QRect>

#include <cmath>

// Paints the area of the image; the shapes follow the whole image's size, so
// the same seed gives the same picture wherever the area lies.
inline void paintPhoto(QImage& image, const QRect& area, quint32 seed)
{
    QRandomGenerator random(seed);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const double fx = x / double(image.width()), fy = y / double(image.height());
            const int noise = int(random.bounded(9)) - 4;
            const int r = int(128 + 60 * std::sin(fx * 7 + fy * 3) + 40 * std::sin(fx * 23 * fy + 1)) + noise;
            const int g = int(110 + 70 * std::sin(fx * 5 - fy * 9) + 30 * std::cos(fx * 41 + fy * 17)) + noise;
            const int b = int(90 + 50 * std::cos(fx * 11 + fy * 2) + 40 * std::sin(fy * 29 - fx * 13)) + noise;
            line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
}
