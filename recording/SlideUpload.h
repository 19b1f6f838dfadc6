#pragma once

#include "recording/CaptureTarget.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// One streamed slide's transfer as the capture side runs it: started once,
// it ends with success() or error(). The upload subsystem's StreamUpload
// derives from it; the recording library knows no more of it.
//
// Threads: lives and runs on the thread that created it.
class SlideUpload : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public Q_SLOTS:
    virtual void start() = 0;

Q_SIGNALS:
    void error(const QString& error);
    void success();
};

// Makes the transfer of one streamed slide: its stream, its time stamp and
// the files of its screens. The upload subsystem provides it
// (StreamUpload::factory()); whoever builds the recorder hands it in. It is
// called on the pool threads that send slides and must be thread-safe.
using StreamUploadFactory =
    std::function<SlideUpload*(const StreamTarget& stream, quint32 timestampMs, const QStringList& files)>;
