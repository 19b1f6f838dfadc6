// What a screen reader finds in the window: the program's accessible objects
// read through AT-SPI by a separate process (tests/support/atspi/
// accessible_tree.py, with Debian's pyatspi), as Orca would read them. The
// test runs on a private session bus with the accessibility bus of
// at-spi2-core (run-with-atspi.sh).

#include "EditorFolders.h"
#include "RealParts.h"
#include "SceneFixture.h"
#include "SceneFolders.h"
#include "SceneInput.h"
#include "SceneTest.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QQuickItem>
#include <QTest>

namespace {

struct Accessible
{
    QString role;
    QString name;
    bool showing;
};

class TestAccessibleTree : public SceneTest
{
    Q_OBJECT

    SceneFolders m_folders;

    // The objects the accessibility bus reports for this process, read
    // while the window goes on answering.
    static QList<Accessible> readTree()
    {
        QProcess reader;
        reader.setProgram(QStringLiteral("/usr/bin/python3"));
        reader.setArguments({qEnvironmentVariable("VC_SOURCE_DIR") + QStringLiteral("/tests/support/atspi/accessible_tree.py"),
                             QString::number(QCoreApplication::applicationPid())});
        reader.start();
        if (!QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 60000)) {
            reader.kill();
            reader.waitForFinished();
            qWarning("the reader did not finish");
            return {};
        }
        if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
            qWarning("the reader failed: %s", reader.readAllStandardError().constData());
            return {};
        }
        QList<Accessible> tree;
        const QList<QByteArray> lines = reader.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 3)
                tree.append({QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]), fields[2] == "showing"});
        }
        return tree;
    }

    static bool has(const QList<Accessible>& tree, const QString& role, const QString& name)
    {
        for (const Accessible& object : tree) {
            if (object.role == role && object.name == name && object.showing)
                return true;
        }
        return false;
    }

    static QString describe(const QList<Accessible>& tree)
    {
        QStringList shown;
        for (const Accessible& object : tree) {
            if (object.showing && !object.name.isEmpty())
                shown.append(object.role + QStringLiteral(" '") + object.name + QLatin1Char('\''));
        }
        return shown.join(QStringLiteral(", "));
    }

private Q_SLOTS:
    void aScreenReaderFindsTheControlsByNameAndRole()
    {
        VC_REQUIRE_PART(qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")
                            && QDBusConnection::sessionBus().isConnected(),
                        "a session bus with the accessibility bus (tests/support/atspi/run-with-atspi.sh)");
        SceneFixture scene;
        EditorFolders::FolderPlan plan;
        QVERIFY(m_folders.start(scene, {plan}));

        QList<Accessible> tree = readTree();
        QVERIFY(!tree.isEmpty());
        struct Expected
        {
            const char* role;
            const char* name;
        };
        const Expected window[] = {
            {"push button", "Start recording"},
            {"menu item", "How it works"},
            {"menu item", "My presentations"},
            {"menu item", "Settings"},
            {"menu item", "Live Stream"},
            {"link", "Vellumcast website"},
            {"push button", "Edit Talk"},
            {"push button", "Upload & Sync"},
        };
        for (const Expected& expected : window)
            QVERIFY2(has(tree, QString::fromLatin1(expected.role), QString::fromLatin1(expected.name)),
                     qPrintable(QStringLiteral("%1 '%2' not among: %3").arg(expected.role, expected.name, describe(tree))));

        // The editor's controls, once it shows; the list below it is not
        // showing then.
        QVERIFY(scene.click(QStringLiteral("rowEdit")));
        QTRY_VERIFY(SceneFixture::isShown(scene.item(QStringLiteral("editor"))));
        tree = readTree();
        const Expected editor[] = {
            {"push button", "Save"},
            {"push button", "Cancel"},
            {"push button", "Back"},
            {"push button", "Delete presentation"},
            {"text", "Presentation title"},
        };
        for (const Expected& expected : editor)
            QVERIFY2(has(tree, QString::fromLatin1(expected.role), QString::fromLatin1(expected.name)),
                     qPrintable(QStringLiteral("%1 '%2' not among: %3").arg(expected.role, expected.name, describe(tree))));
    }
};

} // namespace

QTEST_MAIN(TestAccessibleTree)
#include "tst_accessibletree.moc"
