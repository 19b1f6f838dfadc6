// The main window and the editor without a mouse, in a real window on the
// harness's X server: real key presses (xdotool) move the focus with Tab,
// press the focused control with Space and Return, and leave dialogs and the
// editor's questions with Escape. The focused control shows a focus ring.

#include "tests/support/EditorFolders.h"
#include "tests/support/SceneFixture.h"
#include "tests/support/SceneFolders.h"
#include "tests/support/SceneInput.h"
#include "tests/support/SceneTest.h"

#include "app/QuitHandler.h"
#include "common/Log.h"
#include "presentation/PresentationModel.h"
#include "recording/Recorder.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {

// The named item that holds the keyboard focus: the focused item or the
// nearest of its ancestors with an objectName.
QString focusName(SceneFixture& scene)
{
    for (QQuickItem* item = scene.window()->activeFocusItem(); item; item = item->parentItem()) {
        if (!item->objectName().isEmpty())
            return item->objectName();
    }
    return QString();
}

// Whether the focused item shows that it has the focus: its focus ring, or
// for a text field the field's Blue border.
bool focusIsVisible(SceneFixture& scene)
{
    QQuickItem* focused = scene.window()->activeFocusItem();
    if (!focused)
        return false;
    if (focused->inherits("QQuickTextInput")) {
        const QVariant border = focused->parentItem()->property("border");
        QObject* pen = border.value<QObject*>();
        return pen && pen->property("color").value<QColor>() == QColor(QStringLiteral("#0F74E8"));
    }
    for (QQuickItem* ring : focused->childItems()) {
        if (ring->objectName() == QLatin1String("focusRing"))
            return ring->isVisible() && ring->width() > focused->width() && ring->height() > focused->height();
    }
    return false;
}

// Presses Tab until the named control has the focus; false when a whole
// round of the window's controls passes without it.
bool tabTo(SceneFixture& scene, const QString& name, int atMost = 40)
{
    QStringList passed;
    for (int i = 0; i < atMost; ++i) {
        if (focusName(scene) == name)
            return true;
        passed.append(focusName(scene));
        if (!scene.key(QStringLiteral("Tab")))
            return false;
    }
    if (focusName(scene) == name)
        return true;
    qWarning("Tab never reached %s, only %s", qPrintable(name), qPrintable(passed.join(QLatin1Char(' '))));
    return false;
}

} // namespace

class TestKeyboard : public SceneTest
{
    Q_OBJECT

    SceneFolders m_folders;

private Q_SLOTS:
    void tabGoesThroughThePanelThenThePageAndShowsTheFocus()
    {
        SceneFixture scene;
        QVERIFY(m_folders.start(scene, {EditorFolders::FolderPlan()}));
        // The speaker starts on the record button.
        QTRY_COMPARE(focusName(scene), QStringLiteral("recordButton"));
        QVERIFY(focusIsVisible(scene));

        QStringList order {focusName(scene)};
        for (int i = 0; i < 30; ++i) {
            QVERIFY(scene.key(QStringLiteral("Tab")));
            const QString name = focusName(scene);
            QVERIFY2(focusIsVisible(scene), qPrintable(name));
            if (name == order.first())
                break;
            order.append(name);
        }
        const QStringList panel {QStringLiteral("recordButton"),  QStringLiteral("menuHowItWorks"),
                                 QStringLiteral("menuMyPresentations"), QStringLiteral("menuSettings"),
                                 QStringLiteral("menuLiveStream"), QStringLiteral("logo")};
        QCOMPARE(order.mid(0, panel.size()), panel);
        // Then the list's row, and round again to the record button.
        QVERIFY2(order.contains(QStringLiteral("rowEdit")), qPrintable(order.join(QLatin1Char(' '))));
        QVERIFY2(order.contains(QStringLiteral("rowUpload")), qPrintable(order.join(QLatin1Char(' '))));
        QCOMPARE(focusName(scene), QStringLiteral("recordButton"));

        // Shift+Tab goes back the same way.
        QVERIFY(scene.key(QStringLiteral("shift+Tab")));
        QCOMPARE(focusName(scene), order.last());
        QVERIFY(scene.key(QStringLiteral("shift+Tab")));
        QCOMPARE(focusName(scene), order.at(order.size() - 2));
    }

    void spaceAndReturnPressTheFocusedControl()
    {
        SceneFixture scene;
        EditorFolders::FolderPlan plan;
        QVERIFY(m_folders.start(scene, {plan}));
        QTRY_COMPARE(focusName(scene), QStringLiteral("recordButton"));

        QVERIFY(tabTo(scene, QStringLiteral("menuSettings")));
        QVERIFY(scene.key(QStringLiteral("space")));
        QTRY_VERIFY(shown(scene, "settingsPage"));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("menu_settings")));

        // A radio of the settings page, chosen with Space.
        QVERIFY(tabTo(scene, QStringLiteral("proxySocks5")));
        QVERIFY(!scene.item(QStringLiteral("proxySocks5"))->property("checked").toBool());
        QVERIFY(scene.key(QStringLiteral("space")));
        QTRY_VERIFY(scene.item(QStringLiteral("proxySocks5"))->property("checked").toBool());

        QVERIFY(tabTo(scene, QStringLiteral("menuMyPresentations")));
        QVERIFY(scene.key(QStringLiteral("Return")));
        QTRY_VERIFY(shown(scene, "presentationListPage"));

        // Return on a row's Edit opens the editor; Space on Save saves and
        // closes it.
        QVERIFY(tabTo(scene, QStringLiteral("rowEdit")));
        QVERIFY(scene.key(QStringLiteral("Return")));
        QTRY_VERIFY(shown(scene, "editor"));
        QVERIFY(tabTo(scene, QStringLiteral("editorSave")));
        QVERIFY(focusIsVisible(scene));
        QVERIFY(scene.key(QStringLiteral("space")));
        QTRY_VERIFY(!shown(scene, "editor"));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("edit_save")));
    }

    void escapeLeavesDialogsAndTheEditorsQuestionsSafely()
    {
        SceneFixture scene;
        QStringList folders;
        QVERIFY(m_folders.start(scene, {EditorFolders::FolderPlan()}, &folders));
        QTRY_COMPARE(focusName(scene), QStringLiteral("recordButton"));

        // The editor's delete question: the keyboard moves to Cancel, and
        // Escape keeps the presentation and comes back to the delete button.
        QVERIFY(tabTo(scene, QStringLiteral("rowEdit")));
        QVERIFY(scene.key(QStringLiteral("Return")));
        QTRY_VERIFY(shown(scene, "editor"));
        QVERIFY(tabTo(scene, QStringLiteral("editorDelete")));
        QVERIFY(scene.key(QStringLiteral("Return")));
        QTRY_VERIFY(shown(scene, "editorDeleteQuestion"));
        QCOMPARE(focusName(scene), QStringLiteral("editorDeleteCancel"));
        QVERIFY(scene.key(QStringLiteral("Escape")));
        QTRY_VERIFY(!shown(scene, "editorDeleteQuestion"));
        QVERIFY(QDir(folders.first()).exists());
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("edit_delete_cancel")));
        QTRY_COMPARE(focusName(scene), QStringLiteral("editorDelete"));

        // The question on leaving with changes: Escape goes back to editing,
        // nothing saved and nothing thrown away.
        QVERIFY(tabTo(scene, QStringLiteral("editorTitleField")));
        QVERIFY(scene.type(QStringLiteral(" again")));
        QVERIFY(tabTo(scene, QStringLiteral("editorBack")));
        QVERIFY(scene.key(QStringLiteral("Return")));
        QTRY_VERIFY(shown(scene, "editorCloseQuestion"));
        QCOMPARE(focusName(scene), QStringLiteral("editorCloseYes"));
        QVERIFY(scene.key(QStringLiteral("Escape")));
        QTRY_VERIFY(!shown(scene, "editorCloseQuestion"));
        QVERIFY(shown(scene, "editor"));
        QCOMPARE(scene.item(QStringLiteral("editorTitleField"))->property("text").toString(), QStringLiteral("Talk again"));
        QVERIFY(presentationTitled(scene, QStringLiteral("Talk")));

        // The quit question during a recording: Escape answers No.
        // Leaving the editor gives the keyboard back to the record button.
        QVERIFY(tabTo(scene, QStringLiteral("editorCancel")));
        QVERIFY(scene.key(QStringLiteral("space")));
        QTRY_VERIFY(!shown(scene, "editor"));
        QTRY_COMPARE(focusName(scene), QStringLiteral("recordButton"));
        QVERIFY(scene.key(QStringLiteral("space")));
        QTRY_VERIFY(scene.recorder()->isActive());
        scene.quitHandler()->close();
        QTRY_VERIFY(shown(scene, "quitDialog"));
        QTRY_COMPARE(focusName(scene), QStringLiteral("quitNoButton"));
        QVERIFY(scene.key(QStringLiteral("Escape")));
        QTRY_VERIFY(!shown(scene, "quitDialog"));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("quit_no")));
        QVERIFY(scene.recorder()->isActive());
        QVERIFY(!scene.quitHandler()->isQuitConfirmed());
        scene.recorder()->stop();
        QTRY_VERIFY(!scene.recorder()->isActive());
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
