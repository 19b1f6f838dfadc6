#pragma once

#include "presentation/Presentation.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QVector>

class QThread;

// Scans the recordings folder once and hands every presentation it can load
// to the list model.
//
// A thousand talks take a third of a second to read on one thread, so the
// folders are read in chunks by this runnable and by helpers it starts on the
// same pool, one per spare core. The chunks are handed over in the folder
// listing's order, whichever thread finished them, so the model's rows never
// depend on the threads' timing; a handed-over batch is one chunk, small
// enough for the receiving thread to insert between two frames.
//
// Threads: created on the main thread, run() on a pool thread, the helpers
// on other pool threads; run() returns only when no helper is left. Each
// Presentation is loaded while no other thread knows it, then moved to the
// hand-over thread before newPresentations() is emitted, so receivers on
// that thread get it through a queued connection. The runnable deletes
// itself when run() ends (QRunnable auto-delete); give it no parent.
class PresentationLoaderRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    // `thread` is where the loaded presentations go (the main thread).
    PresentationLoaderRunnable(QThread* thread, const QDir& directory, QObject* parent = nullptr);

    void run() override;

Q_SIGNALS:
    // One batch of loaded presentations, in the listing's order; batches
    // come in that order too. Emitted from any of the loading threads.
    void newPresentations(const QVector<Presentation*>& presentations);

private:
    // The folders to read: each real folder once, links to listed folders
    // dropped. Runs before any helper starts.
    QFileInfoList foldersToLoad() const;
    // Claims chunks until none is left and hands over what is finished in
    // order. Thread-safe.
    void loadChunks();
    // The presentation in the folder, or null when it holds none.
    // Thread-safe.
    Presentation* loadFolder(const QFileInfo& entry) const;

    QThread* m_thread;
    QDir m_directory;

    // Set by run() before the helpers start, read-only afterwards.
    QFileInfoList m_folders;
    int m_chunkCount = 0;

    QAtomicInt m_nextChunk = 0;
    QAtomicInt m_loadedCount = 0;

    // Guards the finished chunks and the hand-over position, and keeps the
    // emits of newPresentations() in order.
    QMutex m_handOverLock;
    QVector<QVector<Presentation*>> m_finished;
    QVector<bool> m_isFinished;
    int m_nextHandOver = 0;
};
