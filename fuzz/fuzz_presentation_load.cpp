// Builds a presentation folder from arbitrary bytes and loads it.
//
// Input: "<presentation.xml>\0<time-stamp list>\0<picture names, one a line>".
// A list starting with "s" is written as timestamps.txt (seconds), otherwise
// as timestamps_ms.txt. Picture names ending in .png get a small real PNG,
// other names (and names starting with "!") get garbage bytes.
//
// The file system is the point here: the list is found by its name and the
// pictures by listing the folder. The record alone is fuzzed from memory by
// fuzz_presentation_record, which is much faster.
//
// Checks: load never crashes; after a load that found a list, slideCount
// equals the number of slides; a loaded presentation saves, and loads again
// with its values.

#include "presentation/Presentation.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QByteArray smallPng()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void writeFile(const QDir& dir, const QString& name, const QByteArray& content)
{
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

} // namespace

// Qt's warnings about a document's unknown encodings and the like would
// flood the log at every input; they say nothing about a fault.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QByteArray png = smallPng();
    static QTemporaryDir root;

    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char*>(data), int(size)).split('\0');
    QDir folder(root.filePath(QStringLiteral("p")));
    folder.removeRecursively();
    QDir().mkpath(folder.absolutePath());

    writeFile(folder, QStringLiteral("presentation.xml"), parts.value(0));
    const QByteArray list = parts.value(1);
    const bool haveList = parts.size() > 1;
    if (haveList)
        writeFile(folder, list.startsWith('s') ? QStringLiteral("timestamps.txt") : QStringLiteral("timestamps_ms.txt"), list.mid(1));
    for (const QByteArray& raw : parts.value(2).split('\n')) {
        const QString name = QString::fromUtf8(raw).remove(QLatin1Char('/'));
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.startsWith(QLatin1String("presentation.xml"))
            || name.startsWith(QLatin1String("timestamps")))
            continue;
        const bool realPicture = name.endsWith(QLatin1String(".png")) && !name.startsWith(QLatin1Char('!'));
        writeFile(folder, name, realPicture ? png : raw);
    }

    Presentation first;
    if (!first.load(folder))
        return 0;
    if (haveList && first.slideCount() != first.slides().size())
        std::abort();
    first.slideFor(first.screen(), 0);
    first.screenCount();
    first.screenSizeString(first.screen());

    if (!first.save())
        std::abort();
    Presentation second;
    if (!second.load(folder) || second.title() != first.title() || second.state() != first.state()
        || second.externalSources() != first.externalSources() || second.lengthMs() != first.lengthMs()
        || second.slides() != first.slides())
        std::abort();
    return 0;
}
