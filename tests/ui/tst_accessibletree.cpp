// What a screen reader finds in the window: the program's accessible objects
// read through AT-SPI by a separate process (tests/support/atspi/
// accessible_tree.py, with Debian's pyatspi), as Orca would read them. The
// test runs on a private session bus with the accessibility bus of
// at-spi2-core (run-with-atspi.sh).

#include "tests/support/EditorFolders.h"
#include "tests/support/RealParts.h"
#include "tests/support/SceneFixture.h"
#include "tests/support/SceneFolders.h"
#include "tests/support/SceneInput.h"
#include "tests/support/SceneTest.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QQuickItem>
#include <QTest>

#include <algorithm>

namespace {

// Checks that the window's controls reach a screen reader with the expected role and name.
// readTree starts a Python reader with this process's pid, waits for it while events keep being
// processed, and turns each tab-separated output line into an Accessible. missingFrom compares
// such a tree against a list of Expected role and name pairs and builds a failure message. The
// test slot reads the tree once on the main window and again after opening the editor, so each
// reading must come after the part it checks is shown.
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
        // qWaitFor processes events while it waits, so the window can answer the reader's AT-SPI
        // queries; a blocking waitForFinished would stall the window and the reader together.
        // After 60 seconds the reader is killed and an empty list is returned, which fails the
        // caller's isEmpty check.
        if (!QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 60000)) {
            reader.kill();
            reader.waitForFinished();
            qWarning("the reader did not finish");
            return {};
        }
        // A crash or a nonzero exit code also gives an empty list, with the reader's stderr in the
        // warning.
        if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
            qWarning("the reader failed: %s", reader.readAllStandardError().constData());
            return {};
        }
        QList<Accessible> tree;
        const QList<QByteArray> lines = reader.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            const QList<QByteArray> fields = line.split('\t');
            // Only lines with exactly three tab-separated fields count, so the empty piece after
            // the final newline is dropped. An object counts as showing only when its third field
            // is exactly "showing".
            if (fields.size() == 3)
                tree.append({QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]), fields[2] == "showing"});
        }
        return tree;
    }

    struct Expected
    {
        const char* role;
        const char* name;
    };

    // The expected objects that are not showing in the tree, with what is.
    static QString missingFrom(const QList<Accessible>& tree, const QList<Expected>& expected)
    {
        QStringList missing;
        for (const Expected& one : expected) {
            // A pair is found only in an object that is showing and has the same role and name;
            // hidden objects never satisfy it.
            const bool found = std::any_of(tree.begin(), tree.end(), [&](const Accessible& object) {
                return object.showing && object.role == QLatin1String(one.role) && object.name == QString::fromUtf8(one.name);
            });
            if (!found)
                missing.append(QStringLiteral("%1 '%2'").arg(QLatin1String(one.role), QString::fromUtf8(one.name)));
        }
        // An empty string means every expected object was found, which is what the QVERIFY2 calls
        // test.
        if (missing.isEmpty())
            return QString();
        // For the failure message, lists every showing object with a non-empty name, giving for
        // example "push button 'Save' not among: push button 'Start recording', link 'Vellumcast
        // website'".
        QStringList shown;
        for (const Accessible& object : tree) {
            if (object.showing && !object.name.isEmpty())
                shown.append(object.role + QStringLiteral(" '") + object.name + QLatin1Char('\''));
        }
        return missing.join(QStringLiteral(", ")) + QStringLiteral(" not among: ") + shown.join(QStringLiteral(", "));
    }

private Q_SLOTS:
    void aScreenReaderFindsTheControlsByNameAndRole()
    {
        // Skips the test unless Qt's Linux accessibility is forced on and a session bus is
        // reachable.
        VC_REQUIRE_PART(qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")
                            && QDBusConnection::sessionBus().isConnected(),
                        "a session bus with the accessibility bus (tests/support/atspi/run-with-atspi.sh)");
        SceneFixture scene;
        EditorFolders::FolderPlan plan;
        QVERIFY(m_folders.start(scene, {plan}));

        const QList<Accessible> window = readTree();
        QVERIFY(!window.isEmpty());
        const QString missingInWindow = missingFrom(window, {
            {"push button", "Start recording"},
            {"menu item", "How it works"},
            {"menu item", "My presentations"},
            {"menu item", "Settings"},
            {"menu item", "Live Stream"},
            {"link", "Vellumcast website"},
            {"push button", "Edit Talk"},
            {"push button", "Upload & Sync"},
        });
        QVERIFY2(missingInWindow.isEmpty(), qPrintable(missingInWindow));

        // The editor's controls, once it shows.
        QVERIFY(scene.click(QStringLiteral("rowEdit")));
        // Waits for the editor to show, since the second reading must find its controls.
        QTRY_VERIFY(SceneFixture::isShown(scene.item(QStringLiteral("editor"))));
        const QString missingInEditor = missingFrom(readTree(), {
            {"push button", "Save"},
            {"push button", "Cancel"},
            {"push button", "Back"},
            {"push button", "Delete presentation"},
            {"text", "Presentation title"},
        });
        QVERIFY2(missingInEditor.isEmpty(), qPrintable(missingInEditor));
    }
};

} // namespace

QTEST_MAIN(TestAccessibleTree)
#include "tst_accessibletree.moc"
