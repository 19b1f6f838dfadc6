#pragma once

#include <QObject>
#include <QString>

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
