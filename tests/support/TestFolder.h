#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

// Small helpers for building folder fixtures in tests.
namespace TestFolder {

inline bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The text of one element of a folder's presentation.xml, as a program left
// it; empty when the record or the element is missing.
inline QString xmlText(const QDir& folder, const char* element)
{
    const QByteArray xml = readFile(folder.filePath(QStringLiteral("presentation.xml")));
    const QByteArray open = QByteArray("<") + element + ">";
    const int from = xml.indexOf(open);
    if (from < 0)
        return QString();
    const int to = xml.indexOf(QByteArray("</") + element + ">", from);
    return QString::fromUtf8(xml.mid(from + open.size(), to - from - open.size()));
}

// A PNG of the given size in one colour.
inline bool writePicture(const QString& path, int width, int height, Qt::GlobalColor colour = Qt::darkCyan)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path, "PNG");
}

} // namespace TestFolder
