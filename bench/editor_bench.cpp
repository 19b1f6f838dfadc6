// Opening the editor and scrolling "My presentations", in the real main
// window on the harness's X server (run-editor-bench.sh), side by side with a
// bare Qt Quick scene doing the least the same work needs:
//
// 1. Editor: a presentation of one hour with 600 slides on 2 screens
//    (1920x1080 PNGs, a one-hour WAV). Time from the open request until the
//    first slide picture is shown and the audio is open. The peer is a window
//    holding one Image and one Audio element given the same files.
// 2. List: 1000 presentations scrolled from top to bottom and back; the
//    longest frame interval and the count of frames over 50 ms. The peer is a
//    ListView of 1000 plain text rows scrolled the same way.
//
//   editor_bench [rounds=3]
//
// Ends with the medians over the rounds as bench/compare.sh collects them:
//   RESULT editor-open ours=<ms> peer=<bare scene ms> ratio=<ours/peer> unit=ms
//   RESULT editor-scroll-max-frame ours=<ms> peer=<bare scene ms> ratio=<ours/peer> unit=ms

#include "bench/BenchResult.h"
#include "tests/support/EditorFolders.h"
#include "tests/support/PresentationFolders.h"
#include "tests/support/SceneFixture.h"

#include "presentation/Presentation.h"
#include "presentation/PresentationModel.h"
#include "presentation/SignalMapper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

// Frame intervals of a window while `scroll` moves a list one step a frame.
struct Frames
{
    qint64 longestMs = 0;
    int over50 = 0;
    int count = 0;
};

Frames scrollEndToEnd(QQuickWindow* window, QQuickItem* list)
{
    Frames frames;
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    QObject::connect(window, &QQuickWindow::frameSwapped, list, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0) {
            const qint64 interval = now - last;
            frames.longestMs = qMax(frames.longestMs, interval);
            frames.over50 += interval > 50 ? 1 : 0;
            ++frames.count;
        }
        last = now;
    });
    const qreal end = list->property("contentHeight").toReal() - list->height();
    for (int direction : {1, -1}) {
        for (qreal y = direction > 0 ? 0 : end; direction > 0 ? y <= end : y >= 0; y += direction * 40) {
            list->setProperty("contentY", y);
            window->update();
            QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
            swapped.wait(1000);
        }
    }
    QObject::disconnect(window, &QQuickWindow::frameSwapped, list, nullptr);
    return frames;
}

const char* kPeerEditor = R"(
import QtQuick 2.15
import QtMultimedia 5.15
Item {
    width: 780; height: 550
    property alias picture: image.source
    property alias sound: audio.source
    readonly property bool ready: image.status === Image.Ready && (audio.status === Audio.Loaded || audio.status === Audio.Buffered)
    Image { id: image; anchors.fill: parent; fillMode: Image.PreserveAspectFit; asynchronous: true; cache: false }
    Audio { id: audio; autoLoad: true }
}
)";

const char* kPeerList = R"(
import QtQuick 2.15
ListView {
    width: 530; height: 550
    model: 1000
    delegate: Rectangle { width: 530; height: 55; Text { anchors.verticalCenter: parent.verticalCenter; x: 20; text: "Presentation " + index } }
}
)";

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 3;

    QTemporaryDir root;
    SceneFixture().useFolders(root.path());
    QmlWarnings::install();

    // One hour, 600 slides, two screens of full-HD pictures.
    EditorFolders::FolderPlan hour;
    hour.title = QStringLiteral("One hour");
    hour.slides = 600;
    hour.screens = 2;
    hour.slideEveryMs = 6000;
    hour.audioMs = 3600 * 1000;
    hour.pictureSize = QSize(960, 1080); // the second screen is twice as wide
    QElapsedTimer making;
    making.start();
    const QString folder = EditorFolders::make(hour);
    if (folder.isEmpty()) {
        std::fprintf(stderr, "cannot make the presentation\n");
        return 1;
    }
    std::printf("fixture: %d slides x %d screens, %d min audio, made in %lld ms\n", hour.slides, hour.screens,
                hour.audioMs / 60000, making.elapsed());

    QVector<double> openMs, openPeerMs, frameMs, framePeerMs;
    std::printf("\n%-34s %12s %12s\n", "open until slide and audio ready", "editor ms", "peer ms");
    for (int round = 0; round < rounds; ++round) {
        SceneFixture scene;
        if (!scene.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(scene.error()));
            return 1;
        }
        waitFor([&] { return scene.presentationModel()->rowCount() == 1; });
        auto* p = scene.presentationModel()->index(0, 0).data(PresentationModel::PresentationObjectRole).value<Presentation*>();
        QQuickItem* editor = scene.item(QStringLiteral("editor"));
        QQuickItem* preview = scene.item(QStringLiteral("editorPreview"));
        QElapsedTimer opening;
        opening.start();
        scene.signalMapper()->editPresentation(QVariant::fromValue(p));
        const bool ready = waitFor([&] {
            return editor->property("loaded").toBool() && preview->property("status").toInt() == 1 /* Image.Ready */;
        });
        const qint64 editorMs = opening.elapsed();
        QMetaObject::invokeMethod(editor, "close");

        QQmlEngine engine;
        QQuickWindow peer;
        peer.resize(780, 550);
        peer.show();
        if (!QTest::qWaitForWindowExposed(&peer))
            std::fprintf(stderr, "the peer window was not shown\n");
        QQmlComponent component(&engine);
        component.setData(kPeerEditor, QUrl(QStringLiteral("qrc:/bench/PeerEditor.qml")));
        QElapsedTimer peerOpening;
        peerOpening.start();
        std::unique_ptr<QObject> object(component.create());
        auto* item = qobject_cast<QQuickItem*>(object.get());
        item->setParentItem(peer.contentItem());
        item->setProperty("picture", p->slideFor(0, 1800 * 1000));
        item->setProperty("sound", p->audioPath());
        const bool peerReady = waitFor([&] { return item->property("ready").toBool(); });
        const qint64 peerMs = peerOpening.elapsed();
        if (ready)
            openMs << editorMs;
        if (peerReady)
            openPeerMs << peerMs;
        std::printf("%-34s %12lld %12lld%s\n", qPrintable(QStringLiteral("round %1").arg(round + 1)), editorMs, peerMs,
                    ready && peerReady ? "" : "  (not ready)");
    }

    // The list of 1000.
    QTemporaryDir listRoot;
    SceneFixture().useFolders(listRoot.path());
    const QByteArray picture = PresentationFolders::pictureBytes(64, 48);
    const QDateTime start(QDate(2024, 1, 1), QTime(9, 0));
    for (int i = 0; i < 1000; ++i)
        PresentationFolders::make(QStringLiteral("Presentation %1").arg(i), start.addSecs(i * 60), 3, 2, picture);
    std::printf("\n%-34s %12s %12s\n", "scroll 1000 rows end to end", "list", "peer");
    for (int round = 0; round < rounds; ++round) {
        SceneFixture scene;
        if (!scene.start())
            return 1;
        QQuickItem* listView = scene.item(QStringLiteral("presentationListView"));
        // Loaded, and laid out: the list knows its height only after a
        // polish with every row in the model.
        waitFor([&] {
            return scene.presentationModel()->isLoaded() && scene.presentationModel()->rowCount() == 1000
                && listView->property("contentHeight").toReal() > 10 * listView->height();
        });
        const Frames list = scrollEndToEnd(scene.window(), listView);

        QQmlEngine engine;
        QQuickWindow peer;
        peer.resize(530, 550);
        QQmlComponent component(&engine);
        component.setData(kPeerList, QUrl(QStringLiteral("qrc:/bench/PeerList.qml")));
        std::unique_ptr<QObject> object(component.create());
        auto* item = qobject_cast<QQuickItem*>(object.get());
        item->setParentItem(peer.contentItem());
        peer.show();
        if (!QTest::qWaitForWindowExposed(&peer))
            std::fprintf(stderr, "the peer window was not shown\n");
        const Frames plain = scrollEndToEnd(&peer, item);
        // A round without frames measured nothing.
        if (list.count > 0)
            frameMs << list.longestMs;
        if (plain.count > 0)
            framePeerMs << plain.longestMs;
        std::printf("%-34s %8lld ms %8lld ms   (frames over 50 ms: %d of %d, peer %d of %d)\n",
                    qPrintable(QStringLiteral("round %1 longest frame").arg(round + 1)), list.longestMs, plain.longestMs,
                    list.over50, list.count, plain.over50, plain.count);
    }
    std::printf("\n");
    if (openMs.isEmpty())
        std::printf("RESULT editor-open ours=- peer=- ratio=- unit=ms\n");
    else
        printResult("editor-open", median(openMs), median(openPeerMs), "ms");
    if (frameMs.isEmpty())
        std::printf("RESULT editor-scroll-max-frame ours=- peer=- ratio=- unit=ms\n");
    else
        printResult("editor-scroll-max-frame", median(frameMs), median(framePeerMs), "ms");
    const QStringList warnings = QmlWarnings::take();
    for (const QString& warning : warnings)
        std::fprintf(stderr, "scene warning: %s\n", qPrintable(warning));
    return warnings.isEmpty() ? 0 : 1;
}
