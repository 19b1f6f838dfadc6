// The peer of the start-up and idle benchmarks: the smallest Qt Quick
// window, loaded the same way the application loads its start window,
// printing the same marker on its first frame. Given a picture, it shows it
// (the idle benchmark's still window); with VELLUMCAST_REPORT_FRAMES set it
// prints a line for every frame, as the application does.
//
//   minimal_qml_window [PICTURE]

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QUrl>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(
        QStringLiteral("picture"), argc > 1 ? QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])) : QUrl());
    engine.loadData(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    property bool reported: false
    width: 780
    height: 550
    visible: true
    color: "black"
    onFrameSwapped: if (!reported) { reported = true; console.info("init: first frame") }
    Image {
        anchors.centerIn: parent
        source: picture
    }
}
)");
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window && !qEnvironmentVariableIsEmpty("VELLUMCAST_REPORT_FRAMES")) {
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [] {
                std::fputs("frame swapped\n", stdout);
                std::fflush(stdout);
            },
            Qt::DirectConnection);
    }
    return app.exec();
}
