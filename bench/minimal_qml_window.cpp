// The peer of the start-up benchmark: the smallest Qt Quick window, loaded
// the same way the application loads its start window, printing the same
// marker on its first frame.

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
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
}
)");
    return engine.rootObjects().isEmpty() ? 1 : app.exec();
}
