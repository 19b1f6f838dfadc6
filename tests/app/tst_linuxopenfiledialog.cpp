// The external-source chooser on the real X server: files and folders are
// chosen together, in the order given, and cancelling chooses nothing.

#include "app/linux/LinuxOpenFileDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestLinuxOpenFileDialog : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Builds the expected URL of a name inside m_dir; the data rows call it, so the folder is made
    // before any row is built.
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(m_dir.filePath(name)); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QDir dir(m_dir.path());
        // Each file is opened for writing only to create it empty; it is closed when `file` leaves
        // the loop body.
        for (const char* name : {"a.txt", "b.mp3"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(dir.mkdir(QStringLiteral("talks")));
    }

    void choosesFilesAndFolders_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QList<QUrl>>("chosen");
        QTest::newRow("one file") << "a.txt" << true << QList<QUrl>{url("a.txt")};
        QTest::newRow("one folder") << "talks" << true << QList<QUrl>{url("talks")};
        // Several names are typed quoted and space-separated, and the expected list keeps that
        // typed order, folder first.
        QTest::newRow("folder and files, in that order")
            << "\"talks\" \"b.mp3\" \"a.txt\"" << true << QList<QUrl>{url("talks"), url("b.mp3"), url("a.txt")};
        // A name is typed but the dialog is rejected, so nothing may be chosen.
        QTest::newRow("cancelled") << "a.txt" << false << QList<QUrl>{};
    }

    void choosesFilesAndFolders()
    {
        QFETCH(QString, typed);
        QFETCH(bool, confirm);
        QFETCH(QList<QUrl>, chosen);
        // The dialog runs modally; the user's part is played once it shows.
        bool played = false;
        // A zero-delay timer fires only once getOpenFileName() below is running the modal dialog's
        // event loop.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<LinuxOpenFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
            dialog->setDirectory(m_dir.path());
            // Found by object name; that lookup relies on the widget-based dialog checked just
            // above.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(typed);
            played = true;
            if (confirm)
                dialog->accept();
            // A dialog that refused the choice would otherwise wait forever.
            if (dialog->isVisible())
                dialog->reject();
        });
        // Blocks until the timer's lambda accepts or rejects the dialog.
        const QList<QUrl> result = LinuxOpenFileDialog::getOpenFileName();
        QVERIFY(played);
        // Comparing the lists checks both the chosen entries and their order.
        QCOMPARE(result, chosen);
    }
};

QTEST_MAIN(TestLinuxOpenFileDialog)
#include "tst_linuxopenfiledialog.moc"
