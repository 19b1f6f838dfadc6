// Feeds arbitrary bytes to the presentation record's parser, as read from
// "presentation.xml", without a folder.
//
// Checks: parsing never crashes; a parsed record written out parses again,
// and writing reaches the same bytes after one round (an id that only a
// streamed presentation keeps is dropped by the first write, nothing after)
// with the values it was read with.

#include "presentation/PresentationRecord.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

PresentationRecord parsed(const QByteArray& bytes)
{
    PresentationRecord record;
    QString error;
    if (!PresentationRecord::parse(bytes, &record, &error)) {
        fprintf(stderr, "a written record does not parse (%s):\n%s\n", qPrintable(error), bytes.constData());
        std::abort();
    }
    return record;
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
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    PresentationRecord first;
    first.id = QStringLiteral("untouched");
    if (!PresentationRecord::parse(bytes, &first)) {
        // A refused record leaves the caller's values alone.
        if (first.id != QLatin1String("untouched"))
            std::abort();
        return 0;
    }
    const PresentationRecord second = parsed(first.toXml());
    const QByteArray saved = second.toXml();
    const PresentationRecord third = parsed(saved);
    const QByteArray again = third.toXml();
    if (again != saved || third.title != first.title || third.state != first.state
        || third.externalSources != first.externalSources || third.lengthMs != first.lengthMs
        || third.begin != first.begin || third.end != first.end || third.screen != first.screen
        || third.creationKey != first.creationKey || third.recordingStart != first.recordingStart) {
        fprintf(stderr, "second write:\n%s\nthird write:\n%s\n", saved.constData(), again.constData());
        std::abort();
    }
    return 0;
}
