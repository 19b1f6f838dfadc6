#include "app/linux/LinuxOpenFileDialog.h"

#include <QFileInfo>

LinuxOpenFileDialog::LinuxOpenFileDialog(QWidget* parent) : QFileDialog(parent)
{
    // The platform's own dialog would not let folders be chosen along with
    // files, and its accept() would bypass ours.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setWindowTitle(tr("Choose video or audio files"));
}

QList<QUrl> LinuxOpenFileDialog::getOpenFileName()
{
    LinuxOpenFileDialog dialog;
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.chosenUrls();
}

void LinuxOpenFileDialog::accept()
{
    const QStringList selected = selectedFiles();
    bool allExist = !selected.isEmpty();
    for (const QString& path : selected)
        allExist = allExist && QFileInfo::exists(path);
    if (!allExist) {
        // A typed name that does not exist: the stock dialog explains it.
        QFileDialog::accept();
        return;
    }
    m_chosen.clear();
    for (const QString& path : selected)
        m_chosen.append(QUrl::fromLocalFile(path));
    QDialog::accept();
}
