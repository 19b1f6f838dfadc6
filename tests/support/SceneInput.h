#pragma once

// What the list and editor tests need beyond SceneFixture: items inside one
// row or panel, and a drag with the pointer held down, sent as real X input
// (also used by the end-to-end test on the real program's window).

#include <QPointF>
#include <QProcess>
#include <QQuickItem>
#include <QTest>

namespace SceneInput {

inline QQuickItem* childNamed(QQuickItem* root, const QString& objectName)
{
    if (!root)
        return nullptr;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == objectName)
            return child;
        if (QQuickItem* found = childNamed(child, objectName))
            return found;
    }
    return nullptr;
}

inline bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    qWarning("xdotool %s failed: %s %s", qPrintable(arguments.join(QLatin1Char(' '))), qPrintable(process.errorString()),
             process.readAllStandardError().constData());
    return false;
}

inline QStringList at(QPointF global)
{
    return {QString::number(qRound(global.x())), QString::number(qRound(global.y()))};
}

// Presses the left button at `start` (the X server's coordinates), moves in
// steps to `target` and releases there.
inline bool dragBetween(QPointF start, QPointF target, int steps = 8)
{
    bool sent = xdotool(QStringList{QStringLiteral("mousemove"), QStringLiteral("--sync")} + at(start));
    sent = sent && xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    QTest::qWait(100);
    for (int i = 1; i <= steps && sent; ++i) {
        const QPointF point = start + (target - start) * (double(i) / steps);
        sent = xdotool(QStringList{QStringLiteral("mousemove"), QStringLiteral("--sync")} + at(point));
        QTest::qWait(40);
    }
    sent = sent && xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    QTest::qWait(150);
    return sent;
}

// Presses the left button at `from` (item coordinates, taken before the
// item moves with the drag), moves in steps to `to` and releases there.
inline bool drag(QQuickItem* item, QPointF from, QPointF to, int steps = 8)
{
    return dragBetween(item->mapToGlobal(from), item->mapToGlobal(to), steps);
}

inline bool doubleClick(QQuickItem* item)
{
    const QPointF centre(item->width() / 2, item->height() / 2);
    const bool sent = xdotool(QStringList{QStringLiteral("mousemove"), QStringLiteral("--sync")} + at(item->mapToGlobal(centre))
                              + QStringList{QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                            QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    QTest::qWait(200);
    return sent;
}

} // namespace SceneInput
