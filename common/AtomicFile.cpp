#include "common/AtomicFile.h"

#include "common/FileSync.h"

#include <QSaveFile>

bool AtomicFile::write(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // A new file that cannot be synced would be renamed over a good one with
    // nothing behind it after a power cut: the old one stays instead.
    if (file.write(data) != data.size() || !file.flush() || file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!FileSync::syncFile(file, error)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The rename is a change of the folder. Not keeping it through a power
    // cut is no reason to call the write failed: the file is in place now.
    QString folderError;
    if (!FileSync::syncParent(path, &folderError))
        qWarning("AtomicFile: %s", qPrintable(folderError));
    return true;
}
