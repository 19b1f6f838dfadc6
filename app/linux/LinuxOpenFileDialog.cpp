#include "LinuxOpenFileDialog.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QFileSystemModel>

namespace {
class FilesAndFoldersDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    QList<QUrl> chosen() const { return m_chosen; }

protected:
    void accept() override
    {
        // QFileDialog::accept() would open a selected folder instead.
        m_chosen.clear();
        auto* model = findChild<QFileSystemModel*>();
        auto* view = findChild<QAbstractItemView*>(QStringLiteral("listView"));
        if (model && view && view->selectionModel()) {
            for (const QModelIndex& index : view->selectionModel()->selectedRows())
                m_chosen.append(QUrl::fromLocalFile(model->filePath(index)));
        }
        if (m_chosen.isEmpty()) {
            // Names typed into the file name field.
            for (const QString& path : selectedFiles())
                m_chosen.append(QUrl::fromLocalFile(path));
        }
        QDialog::accept();
    }

private:
    QList<QUrl> m_chosen;
};
} // namespace

QList<QUrl> LinuxOpenFileDialog::getOpenFileName(QWidget* parent, const QString& directory)
{
    FilesAndFoldersDialog dialog(parent, QString(), directory);
    dialog.setObjectName(QStringLiteral("LinuxOpenFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
        if (view->objectName() == QLatin1String("listView") || view->objectName() == QLatin1String("treeView"))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.chosen();
}
