#include "tests/support/SceneFixture.h"
#include "tests/support/SceneInput.h"

#include "app/ProgramObjects.h"
#include "common/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

namespace {

constexpr int kLoadTimeoutMs = 30000;

QQuickItem* findItem(QObject* root, const QString& objectName)
{
    if (!root)
        return nullptr;
    // Loaders and repeaters put items below other items, not below QObject
    // children only: walk the visual tree too.
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        if (item->objectName() == objectName)
            return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = findItem(child, objectName))
                return found;
        }
    }
    return root->findChild<QQuickItem*>(objectName);
}

QMutex s_warningsMutex;
QStringList s_warnings;
QtMessageHandler s_previousHandler = nullptr;

void warningHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString file = QString::fromUtf8(context.file ? context.file : "");
    const QString category = QString::fromUtf8(context.category ? context.category : "");
    const bool fromScenes = file.startsWith(QLatin1String("qrc:")) || message.contains(QLatin1String("qrc:/"))
        || category == QLatin1String("qml") || category.startsWith(QLatin1String("qt.qml"))
        || category.startsWith(QLatin1String("qt.quick")) || category == QLatin1String("js");
    const bool warning = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
    if (warning && fromScenes) {
        QMutexLocker lock(&s_warningsMutex);
        s_warnings.append(message);
    }
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

} // namespace

SceneFixture::SceneFixture() = default;

SceneFixture::~SceneFixture() { stop(); }

void SceneFixture::useFolders(const QString& root)
{
    QSettings::setDefaultFormat(QSettings::NativeFormat);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + QStringLiteral("/config"));
    QDir().mkpath(root + QStringLiteral("/Presentations"));
    QDir().mkpath(root + QStringLiteral("/Logs"));
    qApp->setProperty("directory", root + QStringLiteral("/Presentations"));
    qApp->setProperty("logs", root + QStringLiteral("/Logs"));
}

bool SceneFixture::start() { return start(Options()); }

bool SceneFixture::start(Options options)
{
    if (m_objects.quitHandler()) {
        m_error = QStringLiteral("already started");
        return false;
    }
    ProgramObjects::setIdentity();
    if (!m_translator)
        m_translator = ProgramObjects::installTranslation(qApp);

    // The program's start-up, with the folders of useFolders() set before.
    m_objects.createFirst(qApp);
    if (!m_objects.createRest(std::move(options))) {
        m_error = QStringLiteral("the start window did not load");
        return false;
    }
    m_window = m_objects.window();
    m_objects.startBackgroundWork();

    if (!QTest::qWaitForWindowExposed(m_window, kLoadTimeoutMs)) {
        m_error = QStringLiteral("the window was not shown");
        return false;
    }
    m_window->requestActivate();
    QElapsedTimer waited;
    waited.start();
    // Ready, not only created: until the asynchronous load completes, some
    // bindings of the main scene are not in place yet and the engine holds
    // back the warnings of other components.
    const auto loaded = [this] {
        QQuickItem* loader = item(QStringLiteral("mainLoader"));
        return loader && loader->property("status").toInt() == 1 /* Loader.Ready */ && item(QStringLiteral("main"));
    };
    while (!loaded() && waited.elapsed() < kLoadTimeoutMs)
        QTest::qWait(20);
    if (!loaded()) {
        m_error = QStringLiteral("the main scene did not load");
        return false;
    }
    // The first layout pass places the items where the X server will find them.
    QTest::qWait(100);
    return true;
}

void SceneFixture::stop()
{
    if (!m_objects.quitHandler())
        return;
    // The program's exit path: uploads stop, pools drain, objects are
    // destroyed in reverse order.
    m_objects.stopBackgroundWork();
    m_window = nullptr;
    m_objects.destroy();
}

QQuickItem* SceneFixture::item(const QString& objectName) const
{
    return m_window ? findItem(m_window->contentItem(), objectName) : nullptr;
}

bool SceneFixture::isShown(const QQuickItem* item)
{
    return item && item->isVisible() && item->opacity() > 0.0 && item->window() && item->window()->isVisible();
}

bool SceneFixture::click(const QString& objectName)
{
    QQuickItem* target = item(objectName);
    if (!target) {
        qWarning("SceneFixture::click: no item %s", qPrintable(objectName));
        return false;
    }
    return clickAt(target, QPointF(target->width() / 2, target->height() / 2));
}

bool SceneFixture::clickAt(QQuickItem* target, QPointF at)
{
    settle();
    const QPointF global = nativePosition(target, at);
    const bool sent = SceneInput::xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(global.x())),
                               QString::number(qRound(global.y())), QStringLiteral("click"), QStringLiteral("1")});
    // The press and release travel through the X server back to this process.
    QTest::qWait(150);
    return sent;
}

bool SceneFixture::hover(const QString& objectName)
{
    QQuickItem* target = item(objectName);
    if (!target)
        return false;
    settle();
    const QPointF global = nativePosition(target, QPointF(target->width() / 2, target->height() / 2));
    const bool sent = SceneInput::xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(global.x())),
                               QString::number(qRound(global.y()))});
    QTest::qWait(100);
    return sent;
}

QPointF SceneFixture::nativePosition(QQuickItem* target, QPointF at) const
{
    // Qt's coordinates are device-independent; with a scale factor (for
    // example QT_SCALE_FACTOR=2) the X server's pixels are that many times
    // finer.
    const qreal ratio = m_window ? m_window->devicePixelRatio() : 1.0;
    return target->mapToGlobal(at) * ratio;
}

void SceneFixture::settle()
{
    // Rows and columns place their children when the next frame is prepared:
    // until then an item that has just appeared sits at its old place.
    if (!m_window)
        return;
    QSignalSpy frames(m_window, &QQuickWindow::frameSwapped);
    m_window->update();
    frames.wait(1000);
}

bool SceneFixture::type(const QString& text)
{
    const bool sent = SceneInput::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
    QTest::qWait(100);
    return sent;
}

bool SceneFixture::key(const QString& keyName)
{
    const bool sent = SceneInput::xdotool({QStringLiteral("key"), keyName});
    QTest::qWait(100);
    return sent;
}

bool SceneFixture::movePointerAway()
{
    if (!m_window)
        return false;
    const QPointF corner = nativePosition(m_window->contentItem(), QPointF(m_window->width(), m_window->height()));
    return SceneInput::xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(corner.x()) + 200),
                    QString::number(qRound(corner.y()) + 100)});
}

QStringList SceneFixture::logged(int type) const
{
    QStringList names;
    if (!log())
        return names;
    for (const Log::Entry& entry : log()->entries()) {
        if (entry.type == type)
            names.append(entry.name);
    }
    return names;
}

void QmlWarnings::install()
{
    QtMessageHandler previous = qInstallMessageHandler(warningHandler);
    if (previous != warningHandler)
        s_previousHandler = previous;
}

QStringList QmlWarnings::take()
{
    QMutexLocker lock(&s_warningsMutex);
    QStringList taken = s_warnings;
    s_warnings.clear();
    return taken;
}
