#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>

class QDomElement;

// What a presentation folder's "presentation.xml" holds, as plain values: no
// signals and no thread of its own, so a copy can be read, changed and
// written anywhere. Presentation keeps one and announces its changes.
//
// Threads: a value type; a copy may be used on any thread.
struct PresentationRecord
{
    QString id;
    QString title;
    QString state;
    QDateTime recordingStart;
    QDateTime recordingEnd;
    qint64 begin = 0;
    qint64 end = -1;
    int screen = 0;
    QStringList externalSources;
    bool mergeVideo = false;
    qint64 lengthMs = -1;
    bool useApplicationAudio = false;
    bool useApplicationBegin = false;
    bool alwaysCreateNew = false;
    bool replaceWithoutSync = false;
    // Names one creation of the presentation on the service, so that a
    // creation request sent twice (resent by the network stack, or tried
    // again after no answer came) makes one presentation. Chosen before the
    // first request and kept until the service gave the presentation its id.
    QString creationKey;

    static QString fileName() { return QStringLiteral("presentation.xml"); }

    // A record is small and flat: larger or deeper documents are refused
    // before they are parsed.
    static constexpr qint64 maxBytes = 4 * 1024 * 1024;
    static constexpr int maxDepth = 8;
    // Checks a record's bytes before they are parsed: false, with the reason
    // in error, for a document that is too large or deep or not well formed.
    static bool check(const QByteArray& bytes, QString* error = nullptr);

    // Reads the record of a folder into *record; false, with *record
    // untouched, when the folder or its record is missing or the record is
    // damaged. error says why. A state that only makes sense while the
    // application runs is read as "recorded": the recording was interrupted.
    static bool read(const QDir& folder, PresentationRecord* record, QString* error = nullptr);
    // The same for a record's bytes as read from its file.
    static bool parse(const QByteArray& bytes, PresentationRecord* record, QString* error = nullptr);

    // The document as written to the folder.
    QByteArray toXml() const;
    // Writes the record into the folder; a crash or a full disk while writing
    // leaves the previous record intact.
    bool write(const QDir& folder) const;

private:
    static PresentationRecord fromXml(const QDomElement& root);
};
