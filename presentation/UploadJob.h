#pragma once

#include <QObject>
#include <QString>

// One presentation's upload as the presentation follows it. The upload
// subsystem's PresentationUpload derives from it and emits these signals;
// the presentation library knows no more of it, so everything that only
// records or edits links without the network stack.
//
// Threads: the upload runs on the upload thread; its signals reach the
// presentation queued, on the main thread.
class UploadJob : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
public:
    using QObject::QObject;

    virtual QString state() const = 0;

Q_SIGNALS:
    void stateChanged(const QString& state);
    void progress(qint64 done, qint64 total);
    void warning(const QString& warning);
    void error(const QString& error);
    void success();
};
