// The file chooser returns files and folders, several at once, as URLs in
// the order they were selected. The dialog runs for real (on the offscreen
// platform under CTest); the "user" is a timer that selects items and
// presses Open.

#include "LinuxOpenFileDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

class TestLinuxOpenFileDialog : public QObject
{
    Q_OBJECT

    // Runs `act` on the dialog once its folder listing has loaded.
    static void whenShown(const QString& folder, int expectedEntries, std::function<void(QFileDialog*)> act)
    {
        auto* poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [poll, folder, expectedEntries, act] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
            if (!model || model->rowCount(model->index(folder)) < expectedEntries)
                return;
            poll->stop();
            poll->deleteLater();
            act(dialog);
        });
        poll->start();
    }

private Q_SLOTS:
    void filesAndFoldersInSelectionOrder()
    {
        QTemporaryDir dir;
        QFile(dir.filePath("talk.mp4")).open(QIODevice::WriteOnly);
        QFile(dir.filePath("notes.wav")).open(QIODevice::WriteOnly);
        QDir(dir.path()).mkdir("sources");

        whenShown(dir.path(), 3, [&dir](QFileDialog* dialog) {
            auto* model = dialog->findChild<QFileSystemModel*>();
            auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
            for (const char* name : {"sources", "talk.mp4", "notes.wav"})
                view->selectionModel()->select(model->index(dir.filePath(QLatin1String(name))),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
        });
        const QList<QUrl> urls = LinuxOpenFileDialog::getOpenFileName(nullptr, dir.path());
        QCOMPARE(urls, (QList<QUrl> {QUrl::fromLocalFile(dir.filePath("sources")), QUrl::fromLocalFile(dir.filePath("talk.mp4")),
                                     QUrl::fromLocalFile(dir.filePath("notes.wav"))}));
    }

    void cancelGivesNothing()
    {
        QTemporaryDir dir;
        QFile(dir.filePath("a.mp3")).open(QIODevice::WriteOnly);
        whenShown(dir.path(), 1, [](QFileDialog* dialog) { dialog->reject(); });
        QVERIFY(LinuxOpenFileDialog::getOpenFileName(nullptr, dir.path()).isEmpty());
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TestLinuxOpenFileDialog test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_linuxopenfiledialog.moc"
