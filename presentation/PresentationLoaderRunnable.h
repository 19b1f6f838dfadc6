#pragma once

#include "presentation/Presentation.h"

#include <QDir>
#include <QObject>
#include <QRunnable>

class QThread;

// Scans the recordings folder once and hands every presentation it can load
// to the list model.
//
// Threads: created on the main thread, run() on a pool thread. Each
// Presentation is loaded while no other thread knows it, then moved to the
// hand-over thread before newPresentation() is emitted, so receivers on that
// thread get it through a queued connection. The runnable deletes itself when
// run() ends (QRunnable auto-delete); give it no parent.
class PresentationLoaderRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    // `thread` is where the loaded presentations go (the main thread).
    PresentationLoaderRunnable(QThread* thread, const QDir& directory, QObject* parent = nullptr);

    void run() override;

Q_SIGNALS:
    void newPresentation(Presentation* presentation);

private:
    QThread* m_thread;
    QDir m_directory;
};
